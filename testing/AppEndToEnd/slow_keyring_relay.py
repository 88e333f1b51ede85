"""A slow keyring for tests: owns the Secret Service's name on one session
bus and passes every call made to it on to the real Secret Service on
another bus, answering each one a fixed delay late. Signals of the real
service (a prompt's completion, a collection unlocked) come through at once.

Each call is written to a journal as it arrives, with how many calls were
waiting for their answer then, itself included:

    call <interface>.<member> <path> pending=<n>

so that a test can count the calls a program makes and see which of them
were asked at the same time, without timing anything itself.

With --holds FOLDER, the test can hold one chosen call for as long as it
likes, with no time in it: it writes FOLDER/hold (best by a rename), one line

    <interface>.<member> [<attribute>=<value> ...]

and the next call of that member (any call for "*") whose first argument (a search's
attributes) holds every pair named is held: the relay renames FOLDER/hold to
FOLDER/held and notes

    held <interface>.<member> <path>

and passes the call on, and answers it, only once FOLDER/release appears
(then removed, with FOLDER/held): "released <interface>.<member> <path>".
A call that waits so may be given up by its caller meanwhile; the keyring
still does it, as a keyring that answers late does. The journal then also
notes each answer, with the calls still waiting after it:

    answered <interface>.<member> pending=<n>

Usage: slow_keyring_relay.py --keyring-bus ADDRESS --delay SECONDS
           --journal FILE --ready FILE [--holds FOLDER]
The relay's own bus is $DBUS_SESSION_BUS_ADDRESS. The ready file is written
once the relay owns the name."""

import argparse
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = 'org.freedesktop.secrets'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--keyring-bus', required=True)
    parser.add_argument('--delay', type=float, required=True)
    parser.add_argument('--journal', required=True)
    parser.add_argument('--ready', required=True)
    parser.add_argument('--holds')
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    keyring = dbus.bus.BusConnection(options.keyring_bus)
    ours = dbus.SessionBus()
    keyring_owner = keyring.get_name_owner(NAME)
    pending = [0]
    journal = open(options.journal, 'a', encoding='utf-8', buffering=1)

    # A call the relay could not pass on or answer in kind is answered with
    # an error, noted in the journal: the caller never waits out its own
    # timeout on the relay.
    def fail(call, stage, error):
        journal.write('relay-error %s.%s %s: %s\n' % (call.get_interface(), call.get_member(), stage, error))
        if not call.get_no_reply():
            ours.send_message(dbus.lowlevel.ErrorMessage(call, 'org.freedesktop.DBus.Error.Failed',
                                                         'the relay failed: %s' % error))

    def answer(call, reply):
        pending[0] -= 1
        if options.holds:
            journal.write('answered %s.%s pending=%d\n' % (call.get_interface(), call.get_member(), pending[0]))
        if call.get_no_reply():
            return
        try:
            args = reply.get_args_list(byte_arrays=True)
            if isinstance(reply, dbus.lowlevel.ErrorMessage):
                text = str(args[0]) if args else ''
                back = dbus.lowlevel.ErrorMessage(call, reply.get_error_name(), text)
            else:
                back = dbus.lowlevel.MethodReturnMessage(call)
                if args:
                    back.append(signature=reply.get_signature(), *args)
            ours.send_message(back)
        except Exception as error:  # pylint: disable=broad-except
            fail(call, 'answer', error)

    def forward(call):
        try:
            onward = dbus.lowlevel.MethodCallMessage(keyring_owner, call.get_path(), call.get_interface(),
                                                     call.get_member())
            args = call.get_args_list(byte_arrays=True)
            if args:
                onward.append(signature=call.get_signature(), *args)
            keyring.send_message_with_reply(onward, lambda reply: answer(call, reply), 600, True)
        except Exception as error:  # pylint: disable=broad-except
            pending[0] -= 1
            fail(call, 'forward', error)
        return False

    # The hold the test asked for, as (member, {attribute: value}); nothing
    # when none is asked for, or the line cannot be read.
    def hold_asked():
        try:
            with open(os.path.join(options.holds, 'hold'), encoding='utf-8') as asked:
                words = asked.read().split()
        except OSError:
            return None
        if not words:
            return None
        return words[0], dict(word.split('=', 1) for word in words[1:] if '=' in word)

    def is_held(message):
        if not options.holds:
            return False
        asked = hold_asked()
        if asked is None:
            return False
        member, wanted = asked
        if member != '*' and '%s.%s' % (message.get_interface(), message.get_member()) != member:
            return False
        args = message.get_args_list()
        given = args[0] if args and isinstance(args[0], dict) else {}
        if any(str(given.get(key, '')) != value for key, value in wanted.items()):
            return False
        os.rename(os.path.join(options.holds, 'hold'), os.path.join(options.holds, 'held'))
        return True

    def release_when_asked(message):
        release = os.path.join(options.holds, 'release')
        if not os.path.exists(release):
            return True
        os.remove(release)
        os.remove(os.path.join(options.holds, 'held'))
        journal.write('released %s.%s %s\n' % (message.get_interface(), message.get_member(), message.get_path()))
        forward(message)
        return False

    def on_call(_bus, message):
        if not isinstance(message, dbus.lowlevel.MethodCallMessage):
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        pending[0] += 1
        journal.write('call %s.%s %s pending=%d\n' %
                      (message.get_interface(), message.get_member(), message.get_path(), pending[0]))
        if is_held(message):
            journal.write('held %s.%s %s\n' % (message.get_interface(), message.get_member(), message.get_path()))
            GLib.timeout_add(50, release_when_asked, message)
        else:
            GLib.timeout_add(int(options.delay * 1000), forward, message)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def on_signal(_bus, message):
        if isinstance(message, dbus.lowlevel.SignalMessage) and message.get_sender() == keyring_owner:
            signal = dbus.lowlevel.SignalMessage(message.get_path(), message.get_interface(),
                                                 message.get_member())
            args = message.get_args_list(byte_arrays=True)
            if args:
                signal.append(signature=message.get_signature(), *args)
            ours.send_message(signal)
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    keyring.add_match_string("type='signal',sender='%s'" % keyring_owner)
    keyring.add_message_filter(on_signal)
    ours.add_message_filter(on_call)
    if ours.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit('the name is taken on the relay\'s bus')
    with open(options.ready, 'w', encoding='utf-8') as ready:
        ready.write('ready\n')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
