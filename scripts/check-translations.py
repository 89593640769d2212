#!/usr/bin/env python3
"""Keeps the user interface translated.

Two checks, each able to run on its own:

  ts    Runs lupdate over every source folder into a temporary copy of its
        resources/translations/<folder>_ru.ts and reports each message that
        has no finished translation (a new or changed tr() text), each entry
        of the file that the sources no longer have, and each translation
        whose %1-style placeholders differ from its source text's. A folder
        with translated texts but no .ts file is reported too, and a text
        translated in two files (a folder that reuses another's context
        leaves its texts to that folder's file).
  scan  Reads the product sources and reports string literals with words in
        them that reach a user-visible call (setText, message boxes, the
        panel log, the command line's lines, ...) without going through
        tr(), QCoreApplication::translate() or a QT_*_NOOP marker. A
        deliberate exception is listed in the allowlist file with its reason.

  check-translations.py [--root DIR] [--lupdate PATH] [--allowlist FILE]
                        [--folders a,b,...] [ts|scan|all]

Exit status 0 when nothing is found, 1 when something is, 2 on a usage or
tool error. Every finding is one line "path:line: text".
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The folders of the program itself; simulators, tests and tools are not
# shown to users.
PRODUCT_FOLDERS = ["app", "dfu", "mainwindow", "runplan", "records", "catalogue", "shell", "updater", "widgets", "hid",
                   "serial"]
SOURCE_SUFFIXES = (".cpp", ".h")

# Calls whose text arguments a person reads: widget texts, message boxes,
# dialogs, the panel log, and the lines a command-line run prints.
SINKS = [
    r"setText", r"setWindowTitle", r"setToolTip", r"setPlaceholderText", r"setStatusTip",
    r"setWhatsThis", r"setLabelText", r"setInformativeText", r"setDetailedText",
    r"setAccessibleName", r"setAccessibleDescription", r"setApplicationDescription",
    r"setTitle", r"setPrefix", r"setSuffix", r"setSpecialValueText", r"setFormat",
    r"setButtonText", r"setCancelButtonText", r"setOkButtonText", r"setWindowIconText",
    r"showMessage", r"addAction", r"addTab", r"addItem", r"addItems", r"insertItem",
    r"addButton", r"new\s+QAction", r"new\s+QLabel", r"new\s+QPushButton",
    r"new\s+QToolButton", r"new\s+QCheckBox", r"new\s+QRadioButton", r"new\s+QGroupBox",
    r"new\s+QCommandLinkButton", r"QCommandLineOption", r"addOption",
    r"QMessageBox::(?:information|warning|critical|question|about)", r"QMessageBox",
    r"QInputDialog::get\w+", r"QFileDialog::get\w+", r"QProgressDialog",
    r"PlainText::(?:append|appendHtml|message)", r"appendPlainText", r"appendHtml",
    r"insertPlainText", r"insertHtml",
    # The engine's log lines and the refusals it hands to the panel.
    r"log", r"logLine",
    # The command line's person-readable lines (EventWriter's text lines).
    r"message", r"messageLine", r"line", r"refuse", r"fail", r"stop",
    r"qInfo", r"qWarning", r"qCritical", r"fputs",
]
# The same, where the text does not follow the opening parenthesis at once.
OPENINGS = [
    r"report\s*\(\s*WorkerError::Log\s*,",
    r"fprintf\s*\(\s*stderr\s*,",
    # Widgets and boxes made on the stack with their text.
    r"(?:QMessageBox|QLabel|QPushButton|QToolButton|QCheckBox|QAction|QProgressDialog|"
    r"QCommandLineOption)\s+\w+\s*\(",
]
SINK_RE = re.compile(
    r"(?<![\w])(" + "|".join([p + r"\s*\(" for p in SINKS] + OPENINGS) + ")")
# Calls that translate their text, or mark it for translation.
TRANSLATORS = re.compile(
    r"(?<![\w])(?:tr|trUtf8|translate|qtTrId|QT_TR_NOOP|QT_TR_NOOP_UTF8|QT_TRANSLATE_NOOP|"
    r"QT_TRANSLATE_NOOP3|QT_TR_N_NOOP|QT_TRANSLATE_N_NOOP|windowText)\s*\(")
STRING_RE = re.compile(r'(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)"')
WORD_RE = re.compile(r"[A-Za-z]{2,}")
# Markup and placeholders carry no words of their own.
MARKUP_RE = re.compile(r"<[^<>]*>|&[a-z]+;|%\d+|%[-+ #0]*\d*(?:\.\d+)?(?:l|ll|h|z)?[sdiuxXfgcp]")


def strip_comments(text):
    """Comments out, string and character literals kept, offsets unchanged."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_end(text, start):
    """Offset just past the parenthesis that closes the one before start."""
    depth, i, n = 1, start, len(text)
    while i < n and depth:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        i += 1
    return i


def translated_spans(text, start, end):
    """The argument ranges of translating calls between start and end."""
    spans = []
    for m in TRANSLATORS.finditer(text, start, end):
        spans.append((m.end(), call_end(text, m.end())))
    return spans


def sink_name(call):
    """What a finding calls the sink: its name without the argument list."""
    return re.match(r"[\w:]+(?:\s+\w+)?", call).group(0)


def has_words(literal):
    return WORD_RE.search(MARKUP_RE.sub(" ", literal)) is not None


def load_allowlist(path):
    """{(relative path, literal): reason}; a line without a reason is an error."""
    allowed = {}
    problems = []
    if not path or not os.path.exists(path):
        return allowed, problems
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = line.split("\t")
            parts = [p for p in parts if p != ""]
            if len(parts) != 3 or not parts[2].strip():
                problems.append("%s:%d: allowlist line needs <path> TAB <literal> TAB <reason>"
                                % (path, number))
                continue
            allowed[(parts[0].strip(), parts[1])] = parts[2].strip()
    return allowed, problems


def scan_file(root, relpath, allowed, used):
    with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
        text = strip_comments(f.read())
    findings = []
    seen = set()
    for m in SINK_RE.finditer(text):
        # A definition or declaration of a function with a sink's name is
        # not a call: its parameters hold no literals anyway, so only calls
        # with literals show up below.
        args_start = m.end()
        args_end = call_end(text, args_start)
        spans = translated_spans(text, args_start, args_end)
        for s in STRING_RE.finditer(text, args_start, args_end):
            if s.start() in seen:
                continue
            if any(a <= s.start() < b for a, b in spans):
                continue
            literal = s.group(1)
            if not has_words(literal):
                continue
            seen.add(s.start())
            if (relpath, literal) in allowed:
                used.add((relpath, literal))
                continue
            line = text.count("\n", 0, s.start()) + 1
            findings.append('%s:%d: "%s" reaches %s() without tr()'
                            % (relpath, line, literal, sink_name(m.group(1))))
    return findings


def source_files(root, folders):
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def scan(root, folders, allowlist):
    allowed, findings = load_allowlist(allowlist)
    used = set()
    for relpath in source_files(root, folders):
        findings += scan_file(root, relpath, allowed, used)
    for key in sorted(set(allowed) - used):
        # An exception whose literal is gone is dead weight that would hide
        # the next literal of the same text.
        findings.append('%s: allowlisted "%s" is no longer in %s: remove the line'
                        % (allowlist, key[1], key[0]))
    return findings


PLACEHOLDER_RE = re.compile(r"%L?(\d+)")


def placeholders(text):
    return sorted(set(PLACEHOLDER_RE.findall(text or "")))


def finished_texts(path):
    """(context, source) of every message a .ts file translates."""
    texts = set()
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            if translation is not None and translation.get("type") is None:
                texts.add((name, message.findtext("source") or ""))
    return texts


def check_ts(path, label, elsewhere=frozenset()):
    """Findings of one .ts file that lupdate has just brought up to date.
    A text of a context that another folder owns (the command line reuses
    the window's texts) is translated once, in that folder's file:
    elsewhere holds those, and an untranslated copy of one here is no
    finding."""
    findings = []
    tree = ET.parse(path)
    for context in tree.getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "unfinished"
            where = '%s: [%s] "%s"' % (label, name, source)
            if kind == "unfinished" and (name, source) in elsewhere:
                continue
            if kind in ("vanished", "obsolete"):
                findings.append(where + " is no longer in the sources: rerun lupdate")
                continue
            if message.get("numerus") == "yes":
                forms = [f.text or "" for f in translation.iter("numerusform")]
            else:
                forms = [translation.text or ""]
            if kind == "unfinished" or not any(f.strip() for f in forms):
                findings.append(where + " has no translation")
                continue
            for form in forms:
                if not form.strip():
                    findings.append(where + " has an empty plural form")
                    break
                # A numerus form may spell the count out (one of them often
                # has no %n), but never invent or lose a numbered argument.
                if placeholders(form) != placeholders(source):
                    findings.append(where + ' translated as "%s": placeholders differ' % form)
                    break
    return findings


def run_lupdate(lupdate, root, folder, ts):
    result = subprocess.run(
        [lupdate, "-locations", "none", "-target-language", "ru_RU",
         os.path.join(root, folder), "-ts", ts],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if result.returncode != 0:
        raise RuntimeError("lupdate failed for %s:\n%s" % (folder, result.stdout))


def check_translations(root, folders, lupdate, tsdir):
    findings = []
    # lrelease compiles all files into one catalogue and warns about every
    # text it is given twice: each text has one file.
    kept_texts = {}
    for folder in folders:
        kept = os.path.join(tsdir, folder.replace("/", "_") + "_ru.ts")
        if os.path.exists(kept):
            kept_texts[kept] = finished_texts(kept)
    seen = {}
    for kept, texts in kept_texts.items():
        for text in sorted(texts):
            if text in seen:
                findings.append('%s: [%s] "%s" is also translated in %s: keep one copy'
                                % (os.path.relpath(kept, root), text[0], text[1],
                                   os.path.relpath(seen[text], root)))
            else:
                seen[text] = kept
    with tempfile.TemporaryDirectory() as tmp:
        for folder in folders:
            if not os.path.isdir(os.path.join(root, folder)):
                continue
            name = folder.replace("/", "_") + "_ru.ts"
            kept = os.path.join(tsdir, name)
            copy = os.path.join(tmp, name)
            if os.path.exists(kept):
                shutil.copyfile(kept, copy)
            run_lupdate(lupdate, root, folder, copy)
            if not os.path.exists(copy):
                continue
            elsewhere = set()
            for other, texts in kept_texts.items():
                if other != kept:
                    elsewhere |= texts
            found = check_ts(copy, os.path.relpath(kept, root), elsewhere)
            if found and not os.path.exists(kept):
                findings.append("%s: %s has translated texts but no .ts file"
                                % (os.path.relpath(kept, root), folder))
            findings += found
    return findings


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Keeps the user interface translated.")
    parser.add_argument("what", nargs="?", choices=["ts", "scan", "all"], default="all")
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--lupdate", default=shutil.which("lupdate") or "lupdate")
    parser.add_argument("--allowlist", default=None,
                        help="default: scripts/translation-allowlist.txt under the root")
    parser.add_argument("--folders", default=",".join(PRODUCT_FOLDERS))
    parser.add_argument("--ts-dir", default=None,
                        help="default: resources/translations under the root")
    args = parser.parse_args(argv)

    root = os.path.abspath(args.root)
    folders = [f for f in args.folders.split(",") if f]
    allowlist = args.allowlist or os.path.join(root, "scripts", "translation-allowlist.txt")
    tsdir = args.ts_dir or os.path.join(root, "resources", "translations")

    findings = []
    try:
        if args.what in ("ts", "all"):
            findings += check_translations(root, folders, args.lupdate, tsdir)
        if args.what in ("scan", "all"):
            findings += scan(root, folders, allowlist)
    except (OSError, RuntimeError, ET.ParseError) as e:
        print("check-translations: %s" % e, file=sys.stderr)
        return 2
    for f in findings:
        print(f)
    if findings:
        print("check-translations: %d problem(s); see scripts/check-translations.py"
              % len(findings), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
