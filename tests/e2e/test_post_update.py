"""The post-update notice at start: for each kind of update-state.json the shell finds, whether it
tells the user about an update (and with which title and message), and what it leaves in the file.
The notice is a real dialog that never holds up the main window."""

import os
import shutil
import unittest

from Xlib import X, Xatom
from Xlib.error import XError

from harness import DASHBOARD_URL, START_TIMEOUT, VERSION, ShellTestCase, wait_until

# The versions in the records: the build's own, and two others that differ from it as text
# (the notice compares versions as text), one written as older and one as newer.
CURRENT, OLDER, NEWER = VERSION, "0.0.1", "999.0.0"


def v(text):
    """text with {current}, {older} and {newer} replaced by those versions."""
    return text.replace("{current}", CURRENT).replace("{older}", OLDER).replace("{newer}", NEWER)


TITLE = v("Tamvero {current} yüklendi")
GENERIC = v("Uygulama {current} sürümüne güncellendi.")
# What the shell leaves behind whenever the record it finds is not kept as it is.
CURRENT_ONLY = v('{\n  "last_seen_version": "{current}"\n}').encode()
SAME_VERSION_PENDING = v('{\n  "last_seen_version": "{current}",\n  "pending_version": "{newer}",\n'
                         '  "pending_notes": "Yeni sürüm\\nhazır"\n}').encode()

# (row, update-state.json before the start or None for no file, the dialog it shows or None,
#  the file's exact bytes after the start). The file is written at every start.
ROWS = [
    ("first start", None, None, CURRENT_ONLY),
    ("older version, nothing pending",
     v('{"last_seen_version": "{older}"}'), (TITLE, GENERIC), CURRENT_ONLY),
    ("older version, this version pending with notes",
     v('{"last_seen_version": "{older}", "pending_version": "{current}",'
       ' "pending_notes": "Hızlı indirme\\nDaha az bellek"}'),
     (TITLE, "Yenilikler:\n\nHızlı indirme\nDaha az bellek"), CURRENT_ONLY),
    ("older version, empty notes count as notes",
     v('{"last_seen_version": "{older}", "pending_version": "{current}", "pending_notes": ""}'),
     (TITLE, "Yenilikler:\n\n"), CURRENT_ONLY),
    ("older version, another version pending",
     v('{"last_seen_version": "{older}", "pending_version": "{newer}", "pending_notes": "Başka sürüm"}'),
     (TITLE, GENERIC), CURRENT_ONLY),
    ("downgrade", v('{"last_seen_version": "{newer}"}'), (TITLE, GENERIC), CURRENT_ONLY),
    ("empty last seen version", '{"last_seen_version": ""}', (TITLE, GENERIC), CURRENT_ONLY),
    ("no last seen version",
     v('{"pending_version": "{current}", "pending_notes": "Notlar"}'), None, CURRENT_ONLY),
    ("pending version given twice",
     v('{"last_seen_version": "{older}", "pending_version": "{current}", "pending_version": "{current}"}'),
     None, CURRENT_ONLY),
    ("same version, update waiting", SAME_VERSION_PENDING, None, SAME_VERSION_PENDING),
    # The record is kept, not the bytes: it comes back in the shell's own layout, other members dropped.
    ("same version, update waiting, other layout",
     v('{"other": 1, "pending_notes": "Yeni s\\u00fcr\\u00fcm\\nhaz\\u0131r", "last_seen_version": "{current}",'
       ' "pending_version": "{newer}"}'), None, SAME_VERSION_PENDING),
]

# The row whose dialog is also looked for on the X screen: its message has line breaks.
SCREEN_ROW = "older version, this version pending with notes"


class PostUpdateNoticeTest(ShellTestCase):

    def test_decision_table(self):
        state_file = os.path.join(self.config_dir, "update-state.json")
        for row, before, dialog, after in ROWS:
            with self.subTest(row):
                # Each row starts from a configuration folder of its own making; the first has none.
                shutil.rmtree(self.config_dir, ignore_errors=True)
                if before is not None:
                    os.makedirs(self.config_dir)
                    with open(state_file, "wb") as f:
                        f.write(before if isinstance(before, bytes) else before.encode())
                shell = self.start_shell()
                try:
                    self.wait_for_hook()
                    if dialog is not None:
                        wait_until(self.hook.dialogs, START_TIMEOUT, "the post-update dialog")
                    if row == SCREEN_ROW:
                        self.check_dialog_on_screen(shell.pid, dialog[0])
                    # The dialog is shown during setup, before the page has loaded: once the
                    # dashboard has loaded and the page has answered, any dialog would be there.
                    self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
                    self.assertEqual(self.hook.eval("return 6 * 7"), 42)
                    self.assertEqual(self.hook.dialogs(), [dialog] if dialog else [])
                    with open(state_file, "rb") as f:
                        self.assertEqual(f.read(), after)
                finally:
                    shell.stop()
                    # The next start must not find this one's bus name still taken and hand over
                    # to it as a second instance.
                    wait_until(lambda: not self.hook.name_has_owner(), what="the shell's bus name to be free")

    def check_dialog_on_screen(self, pid, title):
        """The dialog is a mapped top-level window of the shell with the title and no parent, and
        the main window's page keeps answering while it is open."""
        found = wait_until(lambda: self.windows_titled(pid, title), START_TIMEOUT,
                           f"a window titled {title!r} on the screen")
        self.assertEqual(len(found), 1, "more than one dialog window")
        window = found[0]
        self.assertIsNone(window.get_wm_transient_for(), "the dialog has a parent window")
        dialog_type = self.x.atom("_NET_WM_WINDOW_TYPE_DIALOG")
        types = window.get_full_property(self.x.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
        self.assertIn(dialog_type, list(types.value) if types else [])
        # The event loop is not held by the open dialog: the page still answers through it.
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        self.assertEqual(self.hook.eval("return document.readyState"), "complete")
        self.screenshot("post-update-dialog")
        self.assertTrue(self.windows_titled(pid, title), "the dialog closed by itself")

    def windows_titled(self, pid, title):
        """Mapped top-level windows of the process whose WM_NAME and _NET_WM_NAME are title."""
        found = []
        for window in self.x.windows_of(pid):
            try:
                name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
            except XError:
                continue
            if name is None:
                continue
            # GDK writes WM_NAME as Latin-1 STRING when the title fits it (this one does).
            wm_name = name.value.decode("latin-1") if isinstance(name.value, bytes) else name.value
            if wm_name == title and self.x.title(window) == title:
                found.append(window)
        return found


if __name__ == "__main__":
    unittest.main()
