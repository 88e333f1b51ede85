"""The run's keyring as another program of the desktop sees it (its keyring
manager, a restore of the keyrings folder): reads the copies of an item in
every collection and makes collections and items straight over D-Bus, on
$DBUS_SESSION_BUS_ADDRESS, with a plain session of its own. The password of
the run's keyring is read from $VESK_SECRET_SERVICE_SCRATCH/password.

    keyring_items.py copies SERVICE ACCOUNT
        one line per copy, in the order the keyring answers:
        <collection> open|locked stamp=<stamp> <secret in hex>
        (a stamp that is not shown reads "-", a locked copy's secret "-")
    keyring_items.py attributes SERVICE ACCOUNT COLLECTION
        the attributes of the copy in COLLECTION, as ATTRIBUTE=VALUE words
        (for the store command)
    keyring_items.py book HEX
        the trusted list held in HEX, one record a line:
        <fingerprint's first 8 bytes, as the program shows them> <label>
    keyring_items.py make-collection NAME
        a new collection named NAME, with the run's password; prints its path
    keyring_items.py store COLLECTION HEX LABEL ATTRIBUTE=VALUE...
        a new item with those attributes and the secret HEX in COLLECTION
    keyring_items.py unlock COLLECTION
        unlocks it with the run's password, with no prompt
    keyring_items.py lock COLLECTION
    keyring_items.py copy-ours FROM TO
        every item of FROM whose service begins com.ferrowgate.morvit (the
        identity and the list) stored again in TO, as a backup copied back
        does; FROM and TO open

A failure prints why and exits 1."""

import os
import sys

import dbus

NAME = 'org.freedesktop.secrets'
SERVICE_PATH = '/org/freedesktop/secrets'
SECRET = 'org.freedesktop.Secret'
INTERNAL = 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface'


def collection_path(name):
    return SERVICE_PATH + '/collection/' + name


def password():
    with open(os.path.join(os.environ['VESK_SECRET_SERVICE_SCRATCH'], 'password'), encoding='utf-8') as held:
        return held.read().strip()


class Keyring:
    def __init__(self):
        self.bus = dbus.SessionBus()
        self.service = dbus.Interface(self.bus.get_object(NAME, SERVICE_PATH, introspect=False), SECRET + '.Service')
        _, self.session = self.service.OpenSession('plain', dbus.String('', variant_level=1))

    def secret(self, data, content_type):
        return dbus.Struct((self.session, dbus.ByteArray(b''), dbus.ByteArray(data), content_type),
                           signature='oayays')

    def properties(self, path, interface):
        return dbus.Interface(self.bus.get_object(NAME, path, introspect=False), 'org.freedesktop.DBus.Properties').GetAll(
            interface)

    def copies(self, service, account):
        unlocked, locked = self.service.SearchItems({'service': service, 'account': account})
        secrets = self.service.GetSecrets(unlocked, self.session, byte_arrays=True) if unlocked else {}
        for path in list(unlocked) + list(locked):
            attributes = self.properties(path, SECRET + '.Item')['Attributes']
            collection = str(path).split('/')[-2]
            shown = 'locked' if path in locked else 'open'
            secret = secrets.get(path)
            data = bytes(secret[2]).hex() if secret is not None else '-'
            print('%s %s stamp=%s %s' % (collection, shown, attributes.get('stamp', '-'), data))

    def attributes(self, service, account, collection):
        unlocked, locked = self.service.SearchItems({'service': service, 'account': account})
        for path in list(unlocked) + list(locked):
            if str(path).split('/')[-2] == collection:
                attributes = self.properties(path, SECRET + '.Item')['Attributes']
                print(' '.join('%s=%s' % (key, value) for key, value in sorted(attributes.items())))
                return
        sys.exit('no copy in %s' % collection)

    def make_collection(self, name):
        internal = dbus.Interface(self.bus.get_object(NAME, SERVICE_PATH, introspect=False), INTERNAL)
        path = internal.CreateWithMasterPassword(
            {SECRET + '.Collection.Label': dbus.String(name, variant_level=1)},
            self.secret(password().encode(), 'text/plain'))
        print(path)

    def store(self, collection, data, label, attributes):
        target = dbus.Interface(self.bus.get_object(NAME, collection_path(collection), introspect=False), SECRET + '.Collection')
        item, prompt = target.CreateItem(
            {SECRET + '.Item.Label': dbus.String(label, variant_level=1),
             SECRET + '.Item.Attributes': dbus.Dictionary(attributes, signature='ss', variant_level=1)},
            self.secret(data, 'application/octet-stream'), False)
        if item == '/':
            sys.exit('the item was not made: the keyring answered with a prompt (%s)' % prompt)
        print(item)

    def unlock(self, collection):
        internal = dbus.Interface(self.bus.get_object(NAME, SERVICE_PATH, introspect=False), INTERNAL)
        internal.UnlockWithMasterPassword(dbus.ObjectPath(collection_path(collection)), self.secret(password().encode(),
                                                                                      'text/plain'))

    def copy_ours(self, source, target):
        found = dbus.Interface(self.bus.get_object(NAME, collection_path(source), introspect=False),
                               SECRET + '.Collection').SearchItems(dbus.Dictionary({}, signature='ss'))
        secrets = self.service.GetSecrets(found, self.session, byte_arrays=True) if found else {}
        copied = 0
        for path in found:
            item = self.properties(path, SECRET + '.Item')
            attributes = dict(item['Attributes'])
            if not str(attributes.get('service', '')).startswith('com.ferrowgate.morvit'):
                continue
            self.store(target, bytes(secrets[path][2]), str(item['Label']), attributes)
            copied += 1
        if copied == 0:
            sys.exit('nothing of ours in %s' % source)

    def lock(self, collection):
        self.service.Lock(dbus.Array([dbus.ObjectPath(collection_path(collection))], signature="o"))


def book(data):
    """The records of a stored trusted list: format byte, count, and per record
    origin, flags, 32-byte fingerprint, label length and label."""
    if len(data) < 2 or data[0] not in (1, 2):
        sys.exit('not a trusted list: %s' % data.hex())
    at = 2
    for _ in range(data[1]):
        fingerprint = data[at + 2:at + 34]
        length = data[at + 34]
        label = data[at + 35:at + 35 + length].decode('utf-8')
        if len(fingerprint) != 32 or at + 35 + length > len(data):
            sys.exit('the trusted list ends inside a record: %s' % data.hex())
        short = fingerprint[:8].hex().upper()
        print('%s %s' % ('-'.join(short[i:i + 4] for i in range(0, 16, 4)), label))
        at += 35 + length
    if at != len(data):
        sys.exit('bytes after the last record of the trusted list: %s' % data.hex())


def main():
    words = sys.argv[1:]
    if not words:
        sys.exit(__doc__)
    try:
        if words[0] == 'book' and len(words) == 2:
            book(bytes.fromhex(words[1]))
            return
        keyring = Keyring()
        if words[0] == 'copies' and len(words) == 3:
            keyring.copies(words[1], words[2])
        elif words[0] == 'attributes' and len(words) == 4:
            keyring.attributes(words[1], words[2], words[3])
        elif words[0] == 'make-collection' and len(words) == 2:
            keyring.make_collection(words[1])
        elif words[0] == 'store' and len(words) >= 4:
            keyring.store(words[1], bytes.fromhex(words[2]), words[3],
                          dict(word.split('=', 1) for word in words[4:]))
        elif words[0] == 'unlock' and len(words) == 2:
            keyring.unlock(words[1])
        elif words[0] == 'copy-ours' and len(words) == 3:
            keyring.copy_ours(words[1], words[2])
        elif words[0] == 'lock' and len(words) == 2:
            keyring.lock(words[1])
        else:
            sys.exit(__doc__)
    except dbus.exceptions.DBusException as error:
        sys.exit('%s: %s' % (words[0], error))


if __name__ == '__main__':
    main()
