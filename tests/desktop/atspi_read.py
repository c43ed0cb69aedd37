#!/usr/bin/python3
"""Reads the installed program's main window over AT-SPI, as a screen reader would.

Usage: atspi_read.py FOLDER SCRIPT MARKER EXPECTED_FILE_NAME...
FOLDER is where the catalogued files lie, as the properties dialog shows it (ending in "/").
SCRIPT is the name of an executable script among them, which makes MARKER if it ever runs.
Exits non-zero with a message when something a screen reader needs is missing.
"""
import os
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


def check_run_question(app, table, edit, folder, script, marker):
    """"Открыть" from the row menu on an executable script asks first, over the window: the
    question names the file, its buttons are "Запустить" and "Не запускать", and the latter
    leaves the script unstarted."""
    edit.queryEditableText().setTextContents(script.rsplit(".", 1)[0])
    names = [table.getAccessibleAt(r, 0).name for r in range(table.nRows)]
    row = names.index(script)
    expect_selection(table, [row], "a quick search for the script")
    cell = table.getAccessibleAt(row, 0).queryComponent()
    x, y, w, h = cell.getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)], check=True)
    subprocess.run(["xdotool", "click", "3"], check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Down"], check=True)  # "Открыть", the first item
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"], check=True)

    def question():
        for n in walk(app):
            if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                texts = [c.name for c in walk(n) if c.getRole() == pyatspi.ROLE_LABEL and c.name]
                if any("программа" in t for t in texts):
                    return n, texts
        return None
    found = wait_for(question)
    if not found:
        sys.exit("no question before starting the script %r" % script)
    box, texts = found
    wanted = "«%s» — программа. Запустить её?" % (folder + script)
    if wanted not in texts:
        sys.exit("the question before starting a program reads %r, expected %r" % (texts, wanted))
    pushes = {b.name: b for b in by_role(box, pyatspi.ROLE_PUSH_BUTTON)}
    if sorted(pushes) != ["Запустить", "Не запускать"]:
        sys.exit("the question's buttons: %r" % sorted(pushes))
    pushes["Не запускать"].queryAction().doAction(0)

    if not wait_for(lambda: not showing(box)):
        sys.exit("the question did not close on 'Не запускать'")
    # Whatever would start it has had its time.
    time.sleep(1.0)
    if os.path.exists(marker):
        sys.exit("the script ran though the answer was 'Не запускать'")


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

    if not wait_for(lambda: not showing(picker)):
        sys.exit("folder picker: still open after 'Отмена'")


def showing(node):
    """Whether a window is on the screen; one gone from the bus is closed."""
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def wait_for(check, seconds=10):
    """The first true result of check, or its last result after the time is up."""
    end = time.time() + seconds
    while True:
        result = check()
        if result or time.time() > end:
            return result
        time.sleep(0.2)


def selection(table):
    """The selection as each of a reader's questions answers it."""
    rows = list(range(table.nRows))
    by_row = [r for r in rows if table.isRowSelected(r)]
    listed = sorted(table.getSelectedRows())
    by_cell_state = [r for r in rows
                     if all(table.getAccessibleAt(r, c).getState().contains(pyatspi.STATE_SELECTED)
                            for c in range(table.nColumns))]
    any_cell_state = [r for r in rows
                      if any(table.getAccessibleAt(r, c).getState().contains(pyatspi.STATE_SELECTED)
                             for c in range(table.nColumns))]
    return {"isRowSelected": by_row, "getSelectedRows": listed, "nSelectedRows": table.nSelectedRows,
            "cells SELECTED": by_cell_state, "any cell SELECTED": any_cell_state}


def expect_selection(table, wanted, after):
    want = {"isRowSelected": wanted, "getSelectedRows": wanted, "nSelectedRows": len(wanted),
            "cells SELECTED": wanted, "any cell SELECTED": wanted}
    if not wait_for(lambda: selection(table) == want):
        got = selection(table)
        sys.exit("after %s the reader reads the selection %r, expected rows %r" % (after, got, wanted))


def label_described(root, description):
    labels = [n for n in walk(root) if n.getRole() == pyatspi.ROLE_LABEL and n.description == description]
    if len(labels) != 1:
        sys.exit("%d labels described as %r" % (len(labels), description))
    return labels[0]


def check_gone_files_message(app, gone):
    """The message that a catalogued file is gone, over the window once it shows: its text, its
    "Больше не показывать" box, and its one button, which closes it."""
    def message():
        for n in walk(app):
            if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                texts = [c.name for c in walk(n) if c.getRole() == pyatspi.ROLE_LABEL]
                if any(t.startswith("Файлов больше нет на диске: 1") for t in texts):
                    return n, texts
        return None
    found = wait_for(message)
    if not found:
        sys.exit("no message about the gone file")
    box, texts = found
    text = next(t for t in texts if t.startswith("Файлов больше нет на диске"))
    if text != "Файлов больше нет на диске: 1 — их строки убраны из списка:\n" + gone:
        sys.exit("the gone-files message reads %r" % text)
    checks = [c.name for c in by_role(box, pyatspi.ROLE_CHECK_BOX)]
    if checks != ["Больше не показывать"]:
        sys.exit("the gone-files message's check boxes: %r" % checks)
    pushes = by_role(box, pyatspi.ROLE_PUSH_BUTTON)
    if len(pushes) != 1 or not pushes[0].name:
        sys.exit("the gone-files message's buttons: %r" % [b.name for b in pushes])
    pushes[0].queryAction().doAction(0)

    if not wait_for(lambda: not showing(box)):
        sys.exit("the gone-files message did not close on its button")


def main():
    folder, script, marker = sys.argv[1:4]
    expected_files = sys.argv[4:]
    app = find_app("polochnik")
    check_gone_files_message(app, folder + "gone.doc")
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

    # The Files tab's buttons: the hidden Archive tab has its own "Вычеркнуть" and "Свойства".
    buttons = {b.name: b for b in by_role(window, pyatspi.ROLE_PUSH_BUTTON)
               if b.getState().contains(pyatspi.STATE_SHOWING)}
    for wanted in ["Вычеркнуть", "Свойства", "Добавить файлы", "Добавить папку", "В архив..."]:
        if wanted not in buttons:
            sys.exit("no button %r among %r" % (wanted, sorted(buttons)))
    for text in by_role(window, pyatspi.ROLE_TEXT):
        if not text.name:
            sys.exit("a text field without a name")
    # The About tab's field reads where the user's guide is.
    guides = [t for t in by_role(window, pyatspi.ROLE_TEXT) if t.name == "Руководство пользователя"]
    if len(guides) != 1:
        sys.exit("no field named 'Руководство пользователя'")
    guide = guides[0].queryText().getText(0, -1)
    if not guide.endswith("/share/doc/polochnik/guide.ru.md") or not os.path.isfile(guide):
        sys.exit("the guide's field reads %r" % guide)

    # "Свойства" with nothing selected opens no dialog.
    before = app.childCount
    buttons["Свойства"].queryAction().doAction(0)
    time.sleep(1.0)
    dialogs = [n for n in walk(app) if n.getRole() == pyatspi.ROLE_DIALOG]
    if app.childCount != before or dialogs:
        sys.exit("a dialog opened with nothing selected")

    # A quick search selects the first file: every question a reader asks about the selection
    # gets that row, and the totals line reads the selected and the whole size.
    edits = [t for t in by_role(window, pyatspi.ROLE_TEXT) if t.name == "Строка поиска"]
    if len(edits) != 1:
        sys.exit("no search field named 'Строка поиска'")
    query = expected_files[0].rsplit(".", 1)[0]
    edits[0].queryEditableText().setTextContents(query)
    expect_selection(table, [0], "a quick search for %r" % query)
    sizes = [table.getAccessibleAt(r, 1).name for r in range(table.nRows)]
    separator = sizes[0].split(" ")[0][-3]  # "3,00 Мб": the regional decimal separator the window uses
    whole = sum(float(s.split(" ")[0].replace(separator, ".")) for s in sizes)
    total_text = ("Выделено: %s Мб, Всего: %.2f Мб" % (sizes[0].split(" ")[0], whole)).replace(".", separator)
    totals = label_described(window, "Итоги")
    if not wait_for(lambda: totals.name == total_text):
        sys.exit("the totals line reads %r, expected %r" % (totals.name, total_text))

    # The properties dialog of that row reads its size and its folder.
    buttons["Свойства"].queryAction().doAction(0)
    dialog = wait_for(lambda: next((n for n in walk(app) if n.getRole() == pyatspi.ROLE_DIALOG
                                    and n.name == "Свойства"), None))
    if dialog is None:
        sys.exit("no properties dialog after 'Свойства' with one row selected")
    size = label_described(dialog, "Размер").name
    path = label_described(dialog, "Путь").name
    if (size, path) != (sizes[0], folder):
        sys.exit("the properties dialog reads size %r and folder %r, expected %r and %r"
                 % (size, path, sizes[0], folder))
    cancel = [b for b in by_role(dialog, pyatspi.ROLE_PUSH_BUTTON) if b.name == "Отмена"]
    if not cancel:
        sys.exit("no button 'Отмена' in the properties dialog")

    if not showing(dialog):
        sys.exit("the properties dialog is not shown")
    cancel[0].queryAction().doAction(0)
    if not wait_for(lambda: not showing(dialog)):
        sys.exit("the properties dialog did not close on 'Отмена'")

    # The file on the disk that is away is found by search, and its row reads why it is greyed.
    edits[0].queryEditableText().setTextContents("away")
    away = expected_files.index("away.doc")
    expect_selection(table, [away], "a quick search for the file on a disk that is away")
    away_folder = folder[:-len("files/")] + "usb/"
    if table.getAccessibleAt(away, 2).name != away_folder + " — нет диска":
        sys.exit("the away row's folder reads %r" % table.getAccessibleAt(away, 2).name)

    # Ctrl+A typed in the list selects every row, and the reader reads them all selected. No
    # window manager runs: the window gets the keyboard as the user's click would give it.
    window_ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.get_process_id())],
                                capture_output=True, text=True).stdout.split()
    if not window_ids:
        sys.exit("no X window of the program")
    subprocess.run(["xdotool", "windowfocus", "--sync", window_ids[0]], check=True)
    if not wait_for(lambda: window.getState().contains(pyatspi.STATE_ACTIVE)):
        sys.exit("the main window did not become active")
    tables[0].queryComponent().grabFocus()
    if not wait_for(lambda: tables[0].getState().contains(pyatspi.STATE_FOCUSED)):
        sys.exit("the list did not take the keyboard focus")
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    expect_selection(table, list(range(len(expected_files))), "Ctrl+A")
    check_folder_picker(app, buttons)
    check_row_menu(app, table)
    check_run_question(app, table, edits[0], folder, script, marker)
    print("atspi: ok, the gone-files message, the guide's place, %d rows read, the selection, the totals, the properties dialog, "
          "the folder picker, the context menu, the question before starting a program "
          "and the row of a disk that is away" % len(names))


if __name__ == "__main__":
    main()
