#!/usr/bin/python3
"""A file manager for the tests' private session bus: owns org.freedesktop.FileManager1 and records what it is
asked to show, one JSON object per line on stdout:
  {"ready": true}                             the name is owned
  {"ShowItems": [URI, ...], "startup": ID}    a request to show items selected in their folder
It ends when its stdin closes.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus_name=dbus.service.BusName(NAME, bus, do_not_queue=True),
                         object_path="/org/freedesktop/FileManager1")

    @dbus.service.method(NAME, in_signature="ass")
    def ShowItems(self, uris, startup_id):
        say({"ShowItems": [str(u) for u in uris], "startup": str(startup_id)})

    @dbus.service.method(NAME, in_signature="ass")
    def ShowFolders(self, uris, startup_id):
        say({"ShowFolders": [str(u) for u in uris], "startup": str(startup_id)})


def main():
    DBusGMainLoop(set_as_default=True)
    manager = FileManager(dbus.SessionBus())
    say({"ready": True})
    loop = GLib.MainLoop()

    def on_stdin(source, condition):
        if not sys.stdin.readline():
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    loop.run()
    del manager


if __name__ == "__main__":
    main()
