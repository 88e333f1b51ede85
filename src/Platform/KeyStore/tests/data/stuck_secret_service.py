"""A Secret Service stand-in for the key store tests that is slow to start:
OpenSession answers only once the file named by the "release" parameter
exists (or after 20 s), and then refuses, so the caller falls back to key
files. It stands for a keyring daemon that takes seconds to activate."""

import os
import time

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.release = parameters.get('release', '')
    mock.AddMethod(MAIN_IFACE, 'OpenSession', 'sv', 'vo',
                   'self.wait_for_release()\n'
                   'raise dbus.exceptions.DBusException("still starting", '
                   'name="org.freedesktop.DBus.Error.NotSupported")')
    mock.wait_for_release = lambda: wait(mock.release)


def wait(release):
    deadline = time.monotonic() + 20
    while release and not os.path.exists(release) and time.monotonic() < deadline:
        time.sleep(0.02)
