"""A stand-in for the desktop's FileChooser portal, as python3-dbusmock runs it
(python3 -m dbusmock --template file_chooser_portal.py): it says its version, as
xdg-desktop-portal does (Qt's portal theme hands file dialogs to a portal only once
it has), and takes each OpenFile and SaveFile call without showing anything, as a
portal whose dialog is open in another process. The calls are in the mock's log
(org.freedesktop.DBus.Mock.GetCalls)."""

import dbus

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.FileChooser"
SYSTEM_BUS = False

REQUEST = "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1_0/stand_in')"


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("OpenFile", "ssa{sv}", "o", REQUEST),
        ("SaveFile", "ssa{sv}", "o", REQUEST),
    ])
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({"version": dbus.UInt32(parameters.get("version", 3))},
                                                   signature="sv"))
