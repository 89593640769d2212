#!/usr/bin/env python3
"""Self-test of scripts/check-translations.py against the fixture tree in
tests/resources/fixture: it must flag each planted fault (literals that
bypass the translator, a text without translation, a translation of a text
the sources no longer have, a lost placeholder, a folder without its .ts
file, an allowlist line that is stale or has no reason) and nothing else,
and pass once the faults are repaired.

  test_check_translations.py [--lupdate PATH] [unittest options]
"""

import importlib.util
import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FIXTURE = os.path.join(HERE, "fixture")
LUPDATE = shutil.which("lupdate") or "lupdate"

# The checker's file name has a dash, so it is loaded from its path.
_loader_info = importlib.util.spec_from_file_location(
    "check_translations", os.path.join(SOURCE, "scripts", "check-translations.py"))
checker = importlib.util.module_from_spec(_loader_info)
_loader_info.loader.exec_module(checker)


def run(root, what, folders="panel,widget", allowlist=None):
    """(exit status, finding lines) of the checker on a tree."""
    out = io.StringIO()
    args = [what, "--root", root, "--lupdate", LUPDATE, "--folders", folders,
            "--ts-dir", os.path.join(root, "translations"),
            "--allowlist", allowlist or os.path.join(root, "allowlist.txt")]
    with redirect_stdout(out), redirect_stderr(io.StringIO()):
        status = checker.main(args)
    return status, [line for line in out.getvalue().splitlines() if line]


class Tree:
    """A scratch copy of the fixture, so that a case can repair or break it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.dir.name, "tree")
        shutil.copytree(FIXTURE, self.root)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def read(self, rel):
        with open(self.path(rel), encoding="utf-8") as f:
            return f.read()

    def edit(self, rel, old, new):
        text = self.read(rel)
        assert old in text, old
        with open(self.path(rel), "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def close(self):
        self.dir.cleanup()


class ScanTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.close()

    def test_flags_literals_that_bypass_the_translator(self):
        status, lines = run(self.tree.root, "scan")
        self.assertEqual(status, 1)
        flagged = sorted(line.split('"')[1] for line in lines)
        # Not the translated, marked, format-only, markup-only, commented
        # out or allowlisted ones.
        self.assertEqual(flagged, ["%s: no display\\n", "Disk full", "Press the button",
                                   "Stack box text"], lines)
        self.assertTrue(any(l.startswith("panel/panel.cpp:15: ") and "setText" in l
                            for l in lines), lines)
        self.assertTrue(any(l.startswith("panel/panel.cpp:16: ")
                            and "QMessageBox::warning" in l for l in lines), lines)

    def test_passes_once_the_literals_are_translated(self):
        self.tree.edit("panel/panel.cpp", 'QStringLiteral("Press the button")',
                       'tr("Press the button")')
        self.tree.edit("panel/panel.cpp", '"Disk full"', 'tr("Disk full")')
        self.tree.edit("panel/panel.cpp", 'QStringLiteral("Stack box text")',
                       'tr("Stack box text")')
        self.tree.edit("panel/panel.cpp", '"%s: no display\\n", qPrintable(tr("Ready"))',
                       '"%s\\n", qPrintable(tr("Ready"))')
        self.assertEqual(run(self.tree.root, "scan"), (0, []))

    def test_allowlist_lines(self):
        cases = [
            # An exception whose literal is gone fails: it would hide the next one.
            ("panel/panel.cpp\tGone text\tno longer used\n", "no longer in panel/panel.cpp"),
            # Every exception says why.
            ("panel/panel.cpp\tDisk full\t\n", "allowlist line needs"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                allowlist = self.tree.path("allowlist-case.txt")
                shutil.copyfile(self.tree.path("allowlist.txt"), allowlist)
                with open(allowlist, "a", encoding="utf-8") as f:
                    f.write(line)
                status, lines = run(self.tree.root, "scan", allowlist=allowlist)
                self.assertEqual(status, 1)
                self.assertTrue(any(expected in l for l in lines), lines)

    def test_allowlisted_literal_is_flagged_without_its_line(self):
        allowlist = self.tree.path("empty.txt")
        open(allowlist, "w").close()
        status, lines = run(self.tree.root, "scan", allowlist=allowlist)
        self.assertEqual(status, 1)
        self.assertTrue(any('"Ferrund"' in l for l in lines), lines)


class TsTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.close()

    def test_flags_untranslated_stale_and_broken_messages(self):
        before = self.tree.read("translations/panel_ru.ts")
        status, lines = run(self.tree.root, "ts")
        self.assertEqual(status, 1)
        expected = {
            '"New text" has no translation',
            # Left unfinished in the editor: its text is a draft, not shipped.
            '"Pending review" has no translation',
            '"Removed text" is no longer in the sources',
            '"Translated %1" translated as "Переведено": placeholders differ',
            "widget has translated texts but no .ts file",
            '"Orphan text" has no translation',
        }
        for text in expected:
            self.assertTrue(any(text in l for l in lines), (text, lines))
        self.assertEqual(len(lines), len(expected), lines)
        # The finished ones, the plural one included, are not reported.
        for text in ("Ready", "Warning", "Marked for later", "file(s)"):
            self.assertFalse(any(text in l for l in lines), (text, lines))
        # lupdate ran on a copy: the checked-in file is left alone.
        after = self.tree.read("translations/panel_ru.ts")
        self.assertEqual(before, after)

    def test_passes_once_translated(self):
        ts = "translations/panel_ru.ts"
        self.tree.edit(ts, "<translation>Переведено</translation>",
                       "<translation>Переведено %1</translation>")
        self.tree.edit(ts, '<translation type="unfinished">На проверке</translation>',
                       "<translation>На проверке</translation>")
        self.tree.edit(ts, """    <message>
        <source>Removed text</source>
        <translation>Удалённый текст</translation>
    </message>""", """    <message>
        <source>New text</source>
        <translation>Новый текст</translation>
    </message>""")
        status, lines = run(self.tree.root, "ts", folders="panel")
        self.assertEqual((status, lines), (0, []))

    def test_plural_form_left_empty(self):
        self.tree.edit("translations/panel_ru.ts", "<numerusform>%n файлов</numerusform>",
                       "<numerusform></numerusform>")
        status, lines = run(self.tree.root, "ts", folders="panel")
        self.assertEqual(status, 1)
        self.assertTrue(any('"%n file(s)" has an empty plural form' in l for l in lines), lines)

    def test_a_reused_text_is_translated_in_one_file(self):
        # The widget folder reuses the panel's "Ready" under the panel's
        # context: the panel's file translates it, a second copy is refused.
        self.tree.edit("widget/widget.cpp", "QString orphan()", """QString borrowed()
{
    return QCoreApplication::translate("Panel", "Ready");
}

QString orphan()""")
        orphan = """<context>
    <name>Widget</name>
    <message>
        <source>Orphan text</source>
        <translation>Текст-сирота</translation>
    </message>
</context>
"""
        ready = """<context>
    <name>Panel</name>
    <message>
        <source>Ready</source>
        <translation>Готово</translation>
    </message>
</context>
"""
        cases = [("once", orphan, []),
                 ("twice", ready + orphan,
                  ['translations/widget_ru.ts: [Panel] "Ready" is also translated in '
                   'translations/panel_ru.ts: keep one copy'])]
        for name, contexts, expected in cases:
            with self.subTest(name):
                with open(self.tree.path("translations/widget_ru.ts"), "w",
                          encoding="utf-8") as f:
                    f.write('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n'
                            '<TS version="2.1" language="ru_RU">\n' + contexts + "</TS>\n")
                status, lines = run(self.tree.root, "ts")
                widget = [l for l in lines if "widget" in l or '"Ready"' in l]
                self.assertEqual(widget, expected, lines)


if __name__ == "__main__":
    argv = sys.argv[:1]
    rest = sys.argv[1:]
    while rest:
        arg = rest.pop(0)
        if arg == "--lupdate" and rest:
            LUPDATE = rest.pop(0)
        else:
            argv.append(arg)
    unittest.main(argv=argv, verbosity=2)
