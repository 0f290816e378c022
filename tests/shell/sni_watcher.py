#!/usr/bin/python3
"""A StatusNotifierWatcher for the tests' private session bus.

Owns org.kde.StatusNotifierWatcher, takes item registrations and, driven by lines on stdin, reads the
registered item's menu and clicks its entries. Everything it learns goes to stdout as one JSON object per line:
  {"ready": true}                                  the name is owned
  {"registered": SERVICE, "menu": PATH, "title": TITLE, "icon": NAME, "iconThemePath": FOLDER}
  {"layout": [{"id": N, "label": L, "enabled": B, "type": T}, ...]}
  {"clicked": LABEL} / {"error": TEXT}
stdin: "layout" or "click LABEL".
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        # The BusName must be handed to Object itself, or it is collected and the name released.
        super().__init__(bus_name=dbus.service.BusName(WATCHER, bus), object_path="/StatusNotifierWatcher")
        self.bus = bus
        self.item = None

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        # Asked again every 100 ms for a minute, as long as a test waits for the registration.
        GLib.idle_add(self.inspect, name, path, 600)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        }

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def inspect(self, name, path, tries_left):
        try:
            props = dbus.Interface(self.bus.get_object(name, path), dbus.PROPERTIES_IFACE)
            item = props.GetAll("org.kde.StatusNotifierItem")
            self.item = (name, str(item["Menu"]))
            say({"registered": str(name), "menu": str(item["Menu"]), "title": str(item.get("Title", "")),
                 "icon": str(item.get("IconName", "")), "iconThemePath": str(item.get("IconThemePath", ""))})
            self.layout()
        except dbus.DBusException as e:
            # An item may register a moment before its objects answer on a busy machine: ask again shortly.
            if tries_left > 0:
                GLib.timeout_add(100, self.inspect, name, path, tries_left - 1)
            else:
                say({"error": str(e)})
        return False

    def entries(self):
        menu = dbus.Interface(self.bus.get_object(*self.item), "com.canonical.dbusmenu")
        _, (_, _, children) = menu.GetLayout(0, -1, [])
        out = []
        for child in children:
            cid, props, _ = child
            out.append({
                "id": int(cid),
                "label": str(props.get("label", "")),
                "enabled": bool(props.get("enabled", True)),
                "type": str(props.get("type", "standard")),
            })
        return menu, out

    def layout(self):
        _, out = self.entries()
        say({"layout": out})

    def click(self, label):
        menu, out = self.entries()
        for e in out:
            if e["label"] == label:
                menu.Event(e["id"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
                say({"clicked": label})
                return
        say({"error": "no item " + label})


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    say({"ready": True})

    def on_stdin(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        line = line.strip()
        try:
            if line == "layout":
                watcher.layout()
            elif line.startswith("click "):
                watcher.click(line[len("click "):])
        except (dbus.DBusException, TypeError) as e:
            say({"error": str(e)})
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
