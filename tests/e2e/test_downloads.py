"""Downloads end to end: the real shell saves the demo portal's files into the chosen folder,
never over an existing file, shows each in a fake file manager and announces it on a fake
notification server; with no folder chosen it asks through a fake desktop portal's folder
chooser and fetches the file again once a folder is stored."""

import glob
import itertools
import json
import os
import threading
import time
import unittest
import urllib.parse

from gi.repository import GLib

from harness import (DASHBOARD_URL, PORTAL_ORIGIN, DesktopPortal, FileManager, NotificationServer,
                     ShellTestCase, download_bytes, wait_until)

PICKER_TITLE = "İndirmeler nereye kaydedilsin?"


def attachment_url(name, **query):
    return f"{PORTAL_ORIGIN}/download/attachment?" + urllib.parse.urlencode({"name": name, **query})


class DownloadTestCase(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(self.bus.address, self.folder)
        self.addCleanup(self.notifications.stop)
        self.file_manager = FileManager(self.bus.address, self.folder)
        self.addCleanup(self.file_manager.stop)
        self.settings_file = os.path.join(self.config_dir, "settings.json")

    def store_folder(self, folder):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.settings_file, "w", encoding="utf-8") as f:
            f.write(json.dumps({"download_dir": folder}, ensure_ascii=False, indent=2))

    def stored_folder(self):
        try:
            with open(self.settings_file, encoding="utf-8") as f:
                return json.load(f).get("download_dir")
        except (FileNotFoundError, IsADirectoryError, ValueError):
            return None

    def download(self, url, attribute=None):
        """Starts a download from the dashboard as a click on a link would."""
        script = f"""const a = document.createElement('a');
            a.href = {json.dumps(url)};
            {'' if attribute is None else f'a.download = {json.dumps(attribute)};'}
            document.body.append(a); a.click(); a.remove(); return null"""
        self.hook.eval(script)

    def wait_for_file(self, path, size):
        def arrived():
            self.check_running()
            return os.path.exists(path) and os.path.getsize(path) == size
        wait_until(arrived, what=f"{path} with {size} bytes")

    def staging_files(self):
        """The partial files of downloads under way: each in a private staging folder of its own,
        from which the shell moves the complete file into the chosen folder."""
        return glob.glob(os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop", "downloads", "dl-*",
                                      "*.wkdownload"))

    def wait_under_way(self, count):
        """Until `count` downloads have part of their file on disk."""
        def under_way():
            sizes = []
            for path in self.staging_files():
                try:
                    sizes.append(os.path.getsize(path))
                except FileNotFoundError:
                    pass
            return len([size for size in sizes if size > 0]) >= count
        wait_until(under_way, what=f"{count} downloads under way")

    def assert_file(self, path, name, size):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), download_bytes(name, size), path)

    def wait_for_log(self, line, whole=True):
        """Until the shell has logged line (or, with whole=False, a line that starts with it)."""
        def logged():
            self.check_running()
            text = "\n" + self.shell.stderr()
            return ("\n" + line + ("\n" if whole else "")) in text
        wait_until(logged, what=f"the log line {line!r}")

    def announced(self):
        return [(n["summary"], n["body"]) for n in self.notifications.notifications()]


class SavingTest(DownloadTestCase):
    """A folder is chosen before the start."""

    def setUp(self):
        super().setUp()
        self.target = os.path.join(self.dirs["HOME"], "Faturalar")
        os.makedirs(self.target)
        self.store_folder(self.target)

    def test_names_never_replace_a_file_and_every_file_is_shown_and_announced(self):
        self.start_shell_on_dashboard()

        # Free name: saved whole under its own name, shown, announced.
        self.download(attachment_url("rapor.pdf", size=20000))
        rapor = os.path.join(self.target, "rapor.pdf")
        self.wait_for_file(rapor, 20000)
        self.assertEqual(self.file_manager.wait_for(1), [rapor])
        self.notifications.wait_for(1)
        self.assertEqual(self.announced(), [("İndirildi", "rapor.pdf")])
        self.assert_file(rapor, "rapor.pdf", 20000)
        self.assertEqual(self.hook.uri(), DASHBOARD_URL)  # the page stays

        # Taken names: numbered from 2, the existing files untouched.
        for n in (2, 3):
            self.download(attachment_url("rapor.pdf", size=1000 * n))
            self.wait_for_file(os.path.join(self.target, f"rapor ({n}).pdf"), 1000 * n)
        self.assert_file(rapor, "rapor.pdf", 20000)
        with open(os.path.join(self.target, "arşiv.tar.gz"), "w") as f:
            f.write("eski")
        with open(os.path.join(self.target, "BENİOKU"), "w") as f:
            f.write("eski")
        self.download(attachment_url("arşiv.tar.gz", size=300))
        self.wait_for_file(os.path.join(self.target, "arşiv.tar (2).gz"), 300)
        # A showable page saved because the link asks for a download, under the link's name.
        self.download(f"{PORTAL_ORIGIN}/download/plain/notlar.txt?size=500", attribute="BENİOKU")
        self.wait_for_file(os.path.join(self.target, "BENİOKU (2)"), 500)
        for name in ("arşiv.tar.gz", "BENİOKU"):
            with open(os.path.join(self.target, name)) as f:
                self.assertEqual(f.read(), "eski")

        # An answer the view cannot show is saved, not dropped.
        self.download(f"{PORTAL_ORIGIN}/download/octet/veri.bin?size=777")
        self.wait_for_file(os.path.join(self.target, "veri.bin"), 777)
        self.assert_file(os.path.join(self.target, "veri.bin"), "veri.bin", 777)

        # Hostile suggested names stay inside the folder, under plain names.
        before = set(os.listdir(self.dirs["HOME"]))
        # (One at a time: a click on a second link before the first has turned into a download
        # cancels the first, as in any browser.)
        self.download(attachment_url("../../evil.sh", size=100))
        self.notifications.wait_for(7)
        self.download(attachment_url("a/b.txt", size=100))
        self.notifications.wait_for(8)
        inside = sorted(os.listdir(self.target))
        self.assertIn("evil.sh", inside)
        self.assertTrue(any(name.endswith("b.txt") for name in inside), inside)
        self.assertEqual(set(os.listdir(self.dirs["HOME"])), before)
        self.assertFalse(any(name.startswith(".") for name in inside), inside)

        # Two downloads of one name at once both land, under different names.
        gate = os.path.join(self.folder, "release-twins")
        first_twin = os.path.join(self.target, "ikiz.csv")
        second_twin = os.path.join(self.target, "ikiz (2).csv")
        self.download(attachment_url("ikiz.csv", size=400000, gate=gate))
        self.wait_under_way(1)
        self.download(attachment_url("ikiz.csv", size=400000, gate=gate))
        self.wait_under_way(2)
        open(gate, "w").close()
        for path in (first_twin, second_twin):
            self.wait_for_file(path, 400000)
            self.assert_file(path, "ikiz.csv", 400000)
        self.notifications.wait_for(10)
        self.assertEqual(len(self.file_manager.shown()), 10)
        self.assertTrue(all(s == "İndirildi" for s, _ in self.announced()), self.announced())

    def test_long_names_and_names_in_another_normal_form(self):
        self.start_shell_on_dashboard()
        # Names of 245 to 255 bytes, the longest the file system takes: saved whole.
        names = ["u" * (length - 4) + ".pdf" for length in (245, 255)]
        for n, name in enumerate(names, start=1):
            self.download(attachment_url(name, size=300 + n))
            self.notifications.wait_for(n)
        self.assertEqual(sorted(os.listdir(self.target)), sorted(names))
        self.assertEqual(self.announced(), [("İndirildi", name) for name in names])
        # A file named in NFD takes the name of the NFC spelling the portal offers, and back.
        nfc, nfd = "\u00f6zet.txt", "o\u0308zet.txt"
        with open(os.path.join(self.target, nfd), "w") as f:
            f.write("eski")
        self.download(attachment_url(nfc, size=10))
        self.notifications.wait_for(3)
        self.download(attachment_url(nfd, size=11))
        self.notifications.wait_for(4)
        self.assertEqual(self.announced()[2:], [("İndirildi", "\u00f6zet (2).txt"), ("İndirildi", "\u00f6zet (3).txt")])
        with open(os.path.join(self.target, nfd)) as f:
            self.assertEqual(f.read(), "eski")
        self.assertNotIn(nfc, os.listdir(self.target))

    def test_links_planted_during_a_download_redirect_nothing(self):
        """Another process that can write the folder plants NAME.wkdownload -> victim (the web
        view's partial name) and NAME -> victim as soon as the download is asked for, or swaps the
        folder for a link to another folder. Runs TAMVERO_TEST_RACE_RUNS times (default 1)."""
        runs = int(os.environ.get("TAMVERO_TEST_RACE_RUNS", "1"))
        self.start_shell_on_dashboard()
        victim = os.path.join(self.folder, "kurban.txt")
        other = os.path.join(self.folder, "başka")
        os.makedirs(other)
        done = 0
        for run in range(runs):
            with self.subTest(run=run, attack="links at the name and the partial name"):
                with open(victim, "w") as f:
                    f.write("dokunulmamalı")
                name = f"rapor-{run}.pdf"
                gate = os.path.join(self.folder, f"release-plant-{run}")
                staged_before = set(glob.glob(os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop",
                                                           "downloads", "dl-*")))

                def plant():
                    # The moment the download has a place (its name taken in the folder, or a
                    # staging folder of its own), before the web view opens its partial file.
                    # The name is looked at in a tight loop: the web view opens its partial file
                    # a few milliseconds after the name is taken.
                    reserved = os.path.join(self.target, name)
                    deadline = time.monotonic() + 30
                    for turn in itertools.count():
                        if os.path.lexists(reserved):
                            break
                        if turn % 200 == 0 and (time.monotonic() > deadline or set(glob.glob(os.path.join(
                                self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop", "downloads", "dl-*"))) - staged_before):
                            break
                    for target_name in (name + ".wkdownload", name):
                        try:
                            os.symlink(victim, os.path.join(self.target, target_name))
                        except FileExistsError:
                            pass
                    open(gate, "w").close()
                planter = threading.Thread(target=plant)
                planter.start()
                self.download(attachment_url(name, size=200000, gate=gate))
                planter.join()
                done += 1
                self.notifications.wait_for(done)
                with open(victim) as f:
                    self.assertEqual(f.read(), "dokunulmamalı")
                self.assertEqual(self.announced()[-1], ("İndirildi", f"rapor-{run} (2).pdf"))
                saved = os.path.join(self.target, f"rapor-{run} (2).pdf")
                self.assertTrue(os.path.isfile(saved) and not os.path.islink(saved))
                self.assert_file(saved, name, 200000)
                self.assertEqual(os.readlink(os.path.join(self.target, name)), victim)

            with self.subTest(run=run, attack="the folder swapped for a link"):
                name = f"özet-{run}.txt"
                with open(os.path.join(other, name), "w") as f:
                    f.write("başkasının")
                gate = os.path.join(self.folder, f"release-swap-{run}")
                self.download(attachment_url(name, size=100000, gate=gate))
                # Under way: its partial file has data (in the staging folder, or beside the name).
                wait_until(lambda: self.staging_files() or os.path.exists(os.path.join(self.target, name + ".wkdownload")),
                           what=f"{name} under way")
                moved = os.path.join(self.folder, f"taşınan-{run}")
                os.rename(self.target, moved)
                os.symlink(other, self.target)
                open(gate, "w").close()
                done += 1
                self.notifications.wait_for(done)
                with open(os.path.join(other, name)) as f:
                    self.assertEqual(f.read(), "başkasının")
                self.assertEqual(sorted(os.listdir(other)), sorted(f"özet-{r}.txt" for r in range(run + 1)))
                self.assert_file(os.path.join(moved, name), name, 100000)
                # Back to a real folder for the next run.
                os.remove(self.target)
                os.rename(moved, self.target)

    def test_the_context_menu_download_passes_the_navigation_policy(self):
        self.start_shell_on_dashboard()
        # The context menu's "Download Linked File" (driven through the test hook).
        self.hook.call("DownloadUri", GLib.Variant("(s)", (attachment_url("menüden.pdf", size=100),)))
        self.wait_for_file(os.path.join(self.target, "menüden.pdf"), 100)
        outside = "https://evil.test:8443/download/attachment?name=dis.pdf&size=100"
        self.hook.call("DownloadUri", GLib.Variant("(s)", (outside,)))
        # Refused like a navigation there: handed to the browser, nothing saved.
        self.assertEqual(self.browser.wait_for(1), [outside])
        self.notifications.wait_for(1)
        self.assertEqual(sorted(os.listdir(self.target)), ["menüden.pdf"])
        self.assertEqual(self.announced(), [("İndirildi", "menüden.pdf")])
        self.assertEqual(self.portal.requests(host="evil.test"), [])

    def test_failures_moved_files_and_no_file_manager(self):
        self.reveal_gate = os.path.join(self.folder, "release-reveals")
        env = self.environment()
        env["TAMVERO_TEST_REVEAL_GATE"] = self.reveal_gate
        self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=60)

        # Broken off half-way: logged, announced by name, nothing left under the name.
        broken = f"{PORTAL_ORIGIN}/download/broken?" + urllib.parse.urlencode({"name": "yarım.zip", "size": 200000})
        self.download(broken)
        self.notifications.wait_for(1)
        self.assertEqual(self.announced(), [("İndirilemedi", "yarım.zip")])
        self.wait_for_log(f"indirme başarısız: {PORTAL_ORIGIN}/download/broken?name=yar%C4%B1m.zip&size=200000")
        self.assertEqual(os.listdir(self.target), [])
        self.assertEqual(self.file_manager.shown(), [])

        # Moved away before it could be shown: the reveal failure is logged, the notice still shown.
        # (The test build holds reveals back until the gate file exists.)
        path = os.path.join(self.target, "taşınan.pdf")
        self.download(attachment_url("taşınan.pdf", size=3000))
        self.wait_for_file(path, 3000)
        os.rename(path, os.path.join(self.folder, "başka-yer.pdf"))
        open(self.reveal_gate, "w").close()
        self.notifications.wait_for(2)
        self.assertEqual(self.announced()[1], ("İndirildi", "taşınan.pdf"))
        self.assertIn("indirme: Finder/Gezgin'de gösterilemedi: ", self.shell.stderr())
        self.assertEqual(self.file_manager.shown(), [])

        # No file manager on the bus: the folder opens with the default handler instead.
        self.file_manager.stop()
        self.download(attachment_url("son.txt", size=10))
        self.wait_for_file(os.path.join(self.target, "son.txt"), 10)
        # (The desktop hands a local folder to its handler as a path.)
        self.assertEqual(self.browser.wait_for(1), [self.target])
        self.notifications.wait_for(3)
        self.assertEqual(self.shell.stderr().count("gösterilemedi"), 1)


class FolderPickerTest(DownloadTestCase):
    """No folder at the start: the shell asks through the desktop portal's folder chooser."""

    def setUp(self):
        super().setUp()
        self.desktop_portal = DesktopPortal(self.bus.address, self.folder)
        self.addCleanup(self.desktop_portal.stop)
        # The user's Downloads folder, where the chooser starts.
        self.user_downloads = os.path.join(self.dirs["HOME"], "İndirilenler")
        os.makedirs(self.user_downloads)
        with open(os.path.join(self.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/İndirilenler"\n')

    def start(self):
        shell = self.start_shell(env=DesktopPortal.use_in(self.environment()))
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=60)
        return shell

    def requests_for(self, url):
        return self.portal.requests(path=url[len(PORTAL_ORIGIN):])

    def test_asking_cancelling_choosing_and_asking_again(self):
        self.start()
        first = attachment_url("rapor.pdf", size=3000)
        self.download(first)
        request = self.desktop_portal.wait_for_chooser(1)[0]
        self.assertEqual(request["title"], PICKER_TITLE)
        self.assertEqual(request["parent"], "")
        self.assertTrue(request["options"]["directory"])
        self.assertEqual(request["options"]["current_folder"], self.user_downloads)
        self.wait_for_log(f"indirme: klasör seçimi için iptal edildi (sessiz): {first}")

        # While the chooser is open a second download is refused, silently.
        second = attachment_url("ikinci.pdf", size=10)
        self.download(second)
        self.wait_for_log(f"indirme: seçici zaten açık, atlandı: {second}")
        self.wait_for_log(f"indirme: klasör seçimi için iptal edildi (sessiz): {second}")
        self.assertEqual(len(self.desktop_portal.chooser_requests()), 1)

        # Cancelled: nothing stored, nothing fetched again; the next download asks again.
        self.desktop_portal.cancel()
        self.desktop_portal.wait_for_answers(1)
        self.download(first)
        self.desktop_portal.wait_for_chooser(2)
        self.assertIsNone(self.stored_folder())
        self.assertEqual(len(self.requests_for(first)), 2)

        # Chosen: stored, and the same download comes back by itself and lands there.
        chosen = os.path.join(self.dirs["HOME"], "Belgeler")
        os.makedirs(chosen)
        self.desktop_portal.choose(chosen)
        self.wait_for_file(os.path.join(chosen, "rapor.pdf"), 3000)
        self.assert_file(os.path.join(chosen, "rapor.pdf"), "rapor.pdf", 3000)
        self.assertEqual(self.stored_folder(), chosen)
        self.assertEqual(len(self.requests_for(first)), 3)
        self.notifications.wait_for(1)
        self.assertEqual(self.announced(), [("İndirildi", "rapor.pdf")])

        # The folder deleted later: asked again, and the new choice replaces the old one.
        os.rename(chosen, chosen + "-silindi")
        self.download(first)
        self.desktop_portal.wait_for_chooser(3)
        newer = os.path.join(self.dirs["HOME"], "Yeni")
        os.makedirs(newer)
        self.desktop_portal.choose(newer)
        self.wait_for_file(os.path.join(newer, "rapor.pdf"), 3000)
        self.assertEqual(self.stored_folder(), newer)
        # The picker's and the denied downloads' reports never reach the user.
        self.notifications.wait_for(2)
        self.assertEqual(self.announced(), [("İndirildi", "rapor.pdf")] * 2)

    def test_without_a_portal_the_chooser_opens_in_the_shell(self):
        self.desktop_portal.stop()
        shell = self.start()
        self.download(attachment_url("rapor.pdf", size=10))
        chooser = wait_until(lambda: [w for w in self.x.windows_of(shell.pid) if self.x.title(w) == PICKER_TITLE],
                             what="the shell's own folder chooser")
        self.assertEqual(len(chooser), 1)
        self.assertEqual(self.desktop_portal.chooser_requests(), [])

    def test_an_answer_on_the_heels_of_the_call(self):
        # The portal's answer follows its reply to the call at once (the choice was made before
        # the shell asked): the shell must already be listening when the reply is handled.
        chosen = os.path.join(self.dirs["HOME"], "Belgeler")
        os.makedirs(chosen)
        self.desktop_portal.choose(chosen)
        self.start()
        url = attachment_url("rapor.pdf", size=500)
        self.download(url)
        self.wait_for_file(os.path.join(chosen, "rapor.pdf"), 500)
        self.assertEqual(self.stored_folder(), chosen)
        self.assertEqual(len(self.desktop_portal.chooser_requests()), 1)

    def test_settings_that_cannot_be_written(self):
        # settings.json is a folder, so writing it fails whoever runs the test (root included).
        os.makedirs(self.settings_file)
        self.start()
        url = attachment_url("rapor.pdf", size=100)
        self.download(url)
        self.desktop_portal.wait_for_chooser(1)
        chosen = os.path.join(self.dirs["HOME"], "Belgeler")
        os.makedirs(chosen)
        self.desktop_portal.choose(chosen)
        self.wait_for_log("indirme: ayar yazılamadı: ", whole=False)
        # No restart: the file was fetched once, and nothing lands.
        self.assertEqual(len(self.requests_for(url)), 1)
        self.assertEqual(os.listdir(chosen), [])
        self.assertTrue(os.path.isdir(self.settings_file))


if __name__ == "__main__":
    unittest.main()
