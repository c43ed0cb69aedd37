#!/usr/bin/python3
"""Reads the installed program's main window over AT-SPI, as a screen reader would.

Usage: atspi_read.py EXPECTED_FILE_NAME...
Exits non-zero with a message when something a screen reader needs is missing.
"""
import os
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


def check_folder_picker(app, buttons):
    """The folder picker, Qt's own dialog here, speaks Russian whatever the locale and opens in
    the home folder, not in the folder the program was started from."""
    buttons["Добавить папку"].queryAction().doAction(0)
    end = time.time() + 15
    picker = None
    while picker is None and time.time() < end:
        picker = next((n for n in walk(app) if n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER)
                       and n.name == "Выберите папку"), None)
        time.sleep(0.2)
    if picker is None:
        sys.exit("no folder picker titled 'Выберите папку'")
    pushed = {b.name: b for b in by_role(picker, pyatspi.ROLE_PUSH_BUTTON) if b.name}
    for wanted in ["Выбрать", "Отмена"]:
        if wanted not in pushed:
            sys.exit("folder picker: no button %r among %r" % (wanted, sorted(pushed)))
    labels = [n.name for n in by_role(picker, pyatspi.ROLE_LABEL)]
    if "Перейти к:" not in labels:
        sys.exit("folder picker: labels %r" % labels)
    # The combo box after "Перейти к:" names the folder shown.
    shown = [c.name for c in by_role(picker, pyatspi.ROLE_COMBO_BOX)]
    home = os.path.expanduser("~")
    if not shown or shown[0] != home or os.getcwd() == home:
        sys.exit("folder picker opened in %r, expected the home folder %r (started in %r)" % (shown, home, os.getcwd()))
    pushed["Отмена"].queryAction().doAction(0)
    end = time.time() + 10
    while time.time() < end and any(n.getRole() == pyatspi.ROLE_DIALOG for n in walk(app)):
        time.sleep(0.2)
    if any(n.getRole() == pyatspi.ROLE_DIALOG for n in walk(app)):
        sys.exit("folder picker: still open after 'Отмена'")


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
    check_folder_picker(app, buttons)
    print("atspi: ok, %d rows read" % len(names))


if __name__ == "__main__":
    main()
