#!/usr/bin/python3
"""Reads the installed program's main window over AT-SPI, as a screen reader would.

Usage: atspi_read.py EXPECTED_FILE_NAME...
Exits non-zero with a message when something a screen reader needs is missing.
"""
import subprocess
import sys
import time

import pyatspi


def find_app(name, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit("no application %r on the accessibility bus" % name)


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def by_role(app, role):
    return [n for n in walk(app) if n.getRole() == role]


def check_row_menu(app, table):
    """The context menu of a Files row, opened with the right mouse button and walked with the
    arrow key. A popup menu is no child of the application in the tree: it is met, as a screen
    reader meets it, through the focus event of its first item."""
    from gi.repository import GLib

    cell = table.getAccessibleAt(0, 0).queryComponent()
    x, y, w, h = cell.getExtents(pyatspi.DESKTOP_COORDS)
    wanted = ["Открыть", "Показать в папке", "Свойства", "В архив...", "Вычеркнуть"]
    menus = []

    def on_focus(event):
        source = event.source
        if event.detail1 and source is not None and source.getRole() == pyatspi.ROLE_MENU_ITEM and not menus:
            menu = source.parent
            menus.append([menu.getChildAtIndex(i).name for i in range(menu.childCount)
                          if menu.getChildAtIndex(i).getRole() == pyatspi.ROLE_MENU_ITEM])
            pyatspi.Registry.stop()

    def open_menu():
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)], check=True)
        subprocess.run(["xdotool", "click", "3"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Down"], check=True)
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(300, open_menu)
    GLib.timeout_add(10000, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    subprocess.run(["xdotool", "key", "Escape"], check=True)  # closes it
    time.sleep(0.5)
    if not menus or menus[0] != wanted:
        sys.exit("context menu items: %r, expected %r" % (menus, wanted))


def main():
    expected_files = sys.argv[1:]
    app = find_app("polochnik")
    frames = by_role(app, pyatspi.ROLE_FRAME)
    if not frames:
        sys.exit("no main window")
    window = frames[0]

    tabs = [t.name for t in by_role(window, pyatspi.ROLE_PAGE_TAB)]
    if tabs != ["Файлы", "Статистика", "Архив", "О программе"]:
        sys.exit("tabs: %r" % tabs)

    tables = [t for t in by_role(window, pyatspi.ROLE_TABLE) if t.name == "Список файлов"]
    if not tables:
        sys.exit("no table named 'Список файлов'")
    table = tables[0].queryTable()
    columns = [table.getColumnDescription(c) for c in range(table.nColumns)]
    if columns != ["Файл", "Размер", "Путь", "Описание", "Метка"]:
        sys.exit("columns: %r" % columns)
    names = [table.getAccessibleAt(r, 0).name for r in range(table.nRows)]
    if names != expected_files:
        sys.exit("rows: %r, expected %r" % (names, expected_files))

    buttons = {b.name: b for b in by_role(window, pyatspi.ROLE_PUSH_BUTTON)}
    for wanted in ["Вычеркнуть", "Свойства", "Добавить файлы", "Добавить папку", "В архив..."]:
        if wanted not in buttons:
            sys.exit("no button %r among %r" % (wanted, sorted(buttons)))
    for text in by_role(window, pyatspi.ROLE_TEXT):
        if not text.name:
            sys.exit("a text field without a name")

    # "Свойства" with nothing selected opens no dialog.
    before = app.childCount
    buttons["Свойства"].queryAction().doAction(0)
    time.sleep(1.0)
    dialogs = [n for n in walk(app) if n.getRole() == pyatspi.ROLE_DIALOG]
    if app.childCount != before or dialogs:
        sys.exit("a dialog opened with nothing selected")
    check_row_menu(app, table)
    print("atspi: ok, %d rows read" % len(names))


if __name__ == "__main__":
    main()
