"""A Secret Service stand-in for the key store tests whose default
collection is locked and whose unlock always needs a prompt. The prompt,
once shown, stays until it is dismissed, as the desktop's unlock dialog stays
on screen until its owner answers; with the "answer" parameter "unlock" the
owner unlocks the collection a moment after it is shown. What happens is
written, one line each, to the file named by the "journal" parameter:
"unlock <paths>", "shown <prompt>", "dismissed <prompt>", "unlocked <prompt>"."""

import dbus
from gi.repository import GLib

from dbusmock.mockobject import objects

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

COLLECTION = '/org/freedesktop/secrets/collection/login'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'


def load(mock, parameters):
    journal = parameters.get('journal', '/dev/null')
    answer = parameters.get('answer', 'wait')
    prompts = [0]

    def note(line):
        with open(journal, 'a', encoding='utf-8') as out:
            out.write(line + '\n')

    def open_session(_self, algorithm, _argument):
        if algorithm != 'plain':
            raise dbus.exceptions.DBusException('only plain', name='org.freedesktop.DBus.Error.NotSupported')
        return (dbus.String('', variant_level=1), dbus.ObjectPath('/org/freedesktop/secrets/session/1'))

    def unlock(_self, paths):
        prompts[0] += 1
        path = '/org/freedesktop/secrets/prompt/p%d' % prompts[0]
        note('unlock ' + ' '.join(str(p) for p in paths))

        def shown(prompt, _window):
            note('shown ' + path)
            if answer == 'unlock':
                GLib.timeout_add(100, lambda: unlocked(prompt))

        def unlocked(prompt):
            note('unlocked ' + path)
            objects[COLLECTION].Set(COLLECTION_IFACE, 'Locked', False)
            prompt.EmitSignal(PROMPT_IFACE, 'Completed', 'bv',
                              [False, dbus.Array([dbus.ObjectPath(p) for p in paths], signature='o', variant_level=1)])
            return False

        def dismiss(prompt):
            note('dismissed ' + path)
            prompt.EmitSignal(PROMPT_IFACE, 'Completed', 'bv', [True, dbus.String('', variant_level=1)])

        mock.AddObject(path, PROMPT_IFACE, {}, [])
        objects[path].AddMethod(PROMPT_IFACE, 'Prompt', 's', '', shown)
        objects[path].AddMethod(PROMPT_IFACE, 'Dismiss', '', '', dismiss)
        return (dbus.Array([], signature='o'), dbus.ObjectPath(path))

    mock.AddMethod(MAIN_IFACE, 'OpenSession', 'sv', 'vo', open_session)
    mock.AddMethod(MAIN_IFACE, 'ReadAlias', 's', 'o', lambda _self, _name: dbus.ObjectPath(COLLECTION))
    mock.AddMethod(MAIN_IFACE, 'SearchItems', 'a{ss}', 'aoao',
                   lambda _self, _attributes: (dbus.Array([], signature='o'), dbus.Array([], signature='o')))
    mock.AddMethod(MAIN_IFACE, 'Unlock', 'ao', 'aoo', unlock)
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'Collections': dbus.Array([dbus.ObjectPath(COLLECTION)], signature='o'),
    }, signature='sv'))
    mock.AddObject(COLLECTION, COLLECTION_IFACE, {
        'Items': dbus.Array([], signature='o'),
        'Label': 'Login',
        'Locked': True,
        'Created': dbus.UInt64(0),
        'Modified': dbus.UInt64(0),
    }, [])
