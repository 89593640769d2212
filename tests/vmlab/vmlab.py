#!/usr/bin/env python3
"""The device lab: a virtual machine with Debian's own kernel and its USB
gadget stack, in which a command from this machine meets the real kernel's
usbhid/hidraw, usbfs, cdc-acm and udev.

    vmlab.py prepare                 fetch the kernel and build the initramfs
    vmlab.py run [OPTIONS] -- CMD    boot, run CMD inside, power off

The machine mounts this machine's root read-only over 9p, with a tmpfs over
it (overlayfs), so host-built programs run unchanged and anything they write
is dropped at power-off. The --out directory is shared writable at the same
path inside; CMD's output, its status, the kernel log and the console end up
there. CMD runs as root in that root, from the current directory.

The kernel is the one the distribution currently ships (the package that
linux-image-amd64 depends on), fetched with apt-get download and cached in
.deps/vmlab/<version>/ with the initramfs built for it. QEMU runs under TCG:
the /dev/kvm of these machines cannot boot this kernel; --accel kvm where it
can.

Exit status: CMD's status; 125 when the lab itself failed (QEMU missing or
failing, no kernel, the machine did not come up or report back in time),
with the reason on standard error. The lab never reports a skip.
"""

import argparse
import ctypes
import fcntl
import lzma
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
LAB_FAILED = 125

# Modules the machine loads, in this order after their dependencies; hidraw
# and the USB core's host side pieces that are built in are not listed.
MODULES = [
    "virtio_pci", "9pnet_virtio", "9p", "overlay", "configfs",
    "usbhid", "hid-generic", "cdc-acm",
    "dummy_hcd", "libcomposite", "usb_f_fs", "usb_f_acm",
]


def fail(message):
    print(f"vmlab: {message}", file=sys.stderr)
    sys.exit(LAB_FAILED)


def run_quiet(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw)


def kernel_package():
    """The linux-image package the distribution's kernel metapackage names."""
    r = run_quiet(["apt-cache", "depends", "linux-image-amd64"])
    if r.returncode != 0 and os.geteuid() == 0:
        # Package lists never fetched (a fresh system) know no kernel.
        run_quiet(["apt-get", "update", "-qq"])
        r = run_quiet(["apt-cache", "depends", "linux-image-amd64"])
    if r.returncode == 0:
        for line in r.stdout.splitlines():
            word = line.strip().split(":", 1)
            if len(word) == 2 and word[0].strip() == "Depends":
                name = word[1].strip()
                if name.startswith("linux-image-") and name.endswith("-amd64"):
                    return name
    fail("apt-cache names no kernel for linux-image-amd64 "
         f"(run apt-get update?):\n{r.stdout.strip()}")


# --- Kernel ---------------------------------------------------------------

def extract_vmlinux(bzimage, out):
    """The uncompressed kernel inside a bzImage (xz payload): it boots in
    half the time under TCG, where the compressed one unpacks itself slowly."""
    with open(bzimage, "rb") as f:
        data = f.read()
    magic = b"\xfd7zXZ\x00"
    pos = data.find(magic)
    while pos >= 0:
        try:
            d = lzma.LZMADecompressor()
            elf = d.decompress(data[pos:])
            if elf[:4] == b"\x7fELF":
                with open(out, "wb") as f:
                    f.write(elf)
                return
        except lzma.LZMAError:
            pass
        pos = data.find(magic, pos + 1)
    fail(f"no xz-compressed ELF kernel inside {bzimage}")


def module_depends(path):
    with open(path, "rb") as f:
        data = f.read()
    for field in data.split(b"\x00"):
        if field.startswith(b"depends="):
            return [d for d in field[8:].decode().split(",") if d]
    return []


def module_closure(moddir):
    """The wanted modules with everything they depend on, dependencies
    first."""
    index = {}
    for root, _, files in os.walk(moddir):
        for name in files:
            if name.endswith(".ko"):
                index[name[:-3].replace("-", "_")] = os.path.join(root, name)
    order, seen = [], set()

    def visit(name):
        key = name.replace("-", "_")
        if key in seen:
            return
        seen.add(key)
        if key not in index:
            fail(f"kernel module {name} is not in the package")
        for dep in module_depends(index[key]):
            visit(dep)
        order.append((key, index[key]))

    for m in MODULES:
        visit(m)
    return order


def write_cpio(entries, out):
    """A newc cpio archive: entries are (name, mode, data-or-link-target)."""
    def header(ino, name, mode, size):
        fields = [ino, mode, 0, 0, 1, 0, size, 0, 0, 0, 0, len(name) + 1, 0]
        return b"070701" + b"".join(b"%08X" % v for v in fields)

    def pad(n):
        return b"\x00" * ((4 - n % 4) % 4)

    with open(out, "wb") as f:
        for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
            if isinstance(data, str):
                data = data.encode()
            h = header(ino, name.encode(), mode, len(data)) + name.encode() + b"\x00"
            f.write(h + pad(len(h)) + data + pad(len(data)))


def prepare(cache):
    """The kernel and initramfs, fetched and built once per kernel version."""
    if not shutil.which("qemu-system-x86_64"):
        fail("qemu-system-x86_64 is missing (scripts/deps.sh test installs it)")
    busybox = "/bin/busybox"
    # The initramfs has no libraries: only the static build will do.
    if not os.path.exists(busybox) or b"ld-linux" in open(busybox, "rb").read(4096 * 4):
        fail("a static busybox is missing (scripts/deps.sh test installs busybox-static)")
    package = kernel_package()
    version = package[len("linux-image-"):]
    dest = os.path.join(cache, version)
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(dest, "ready")):
            return dest
        started = time.monotonic()
        with tempfile.TemporaryDirectory(dir=cache) as tmp:
            # apt's download user writes the file, when there is one.
            os.chmod(tmp, 0o777)
            r = run_quiet(["apt-get", "download", "-qq", package], cwd=tmp)
            if r.returncode != 0 and os.geteuid() == 0:
                run_quiet(["apt-get", "update", "-qq"])
                r = run_quiet(["apt-get", "download", "-qq", package], cwd=tmp)
            debs = [n for n in os.listdir(tmp) if n.endswith(".deb")]
            if r.returncode != 0 or not debs:
                fail(f"apt-get download {package} failed:\n{r.stdout.strip()}")
            unpacked = os.path.join(tmp, "x")
            r = run_quiet(["dpkg-deb", "-x", os.path.join(tmp, debs[0]), unpacked])
            if r.returncode != 0:
                fail(f"dpkg-deb -x failed:\n{r.stdout.strip()}")
            os.makedirs(dest, exist_ok=True)
            extract_vmlinux(os.path.join(unpacked, "boot", f"vmlinuz-{version}"),
                            os.path.join(dest, "vmlinux"))
            moddir = os.path.join(unpacked, "lib", "modules", version)
            modules = module_closure(moddir)
            with open(busybox, "rb") as f:
                bb = f.read()
            with open(os.path.join(HERE, "init.sh")) as f:
                init = f.read()
            entries = [("bin", stat.S_IFDIR | 0o755, b""),
                       ("bin/busybox", stat.S_IFREG | 0o755, bb),
                       ("bin/sh", stat.S_IFLNK | 0o777, "busybox"),
                       ("init", stat.S_IFREG | 0o755, init),
                       ("modules", stat.S_IFDIR | 0o755, b"")]
            for d in ("dev", "proc", "sys", "lower", "upper", "root", "share"):
                entries.append((d, stat.S_IFDIR | 0o755, b""))
            load = []
            for key, path in modules:
                with open(path, "rb") as f:
                    entries.append((f"modules/{key}.ko", stat.S_IFREG | 0o644, f.read()))
                load.append(key)
            entries.append(("modules/order", stat.S_IFREG | 0o644, "\n".join(load) + "\n"))
            write_cpio(entries, os.path.join(dest, "initramfs.cpio"))
        with open(os.path.join(dest, "ready"), "w") as f:
            f.write(f"{package} prepared in {time.monotonic() - started:.1f} s\n")
        # Older kernels' folders go: the cache holds the current one.
        for old in os.listdir(cache):
            if old not in (version, ".lock") and os.path.isdir(os.path.join(cache, old)):
                shutil.rmtree(os.path.join(cache, old), ignore_errors=True)
        return dest


# --- Running --------------------------------------------------------------

# Variables passed from this environment into the machine.
PASSED_ENV = ("LANG", "LC_ALL", "QT_QPA_PLATFORM", "ASAN_OPTIONS", "UBSAN_OPTIONS",
              "LSAN_OPTIONS", "TSAN_OPTIONS", "QT_LOGGING_RULES")


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def command_script(args, out, cwd, timeout, udevd):
    """The script the machine runs in the host's root: the environment, the
    command under a hard limit, its status into out/status."""
    lines = ["#!/bin/sh",
             "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
             f"export HOME={shlex.quote(os.path.join(out, 'home'))}",
             "export XDG_RUNTIME_DIR=/run/user/0 TMPDIR=/tmp",
             "export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}",
             "mkdir -p \"$HOME\" \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\""]
    for name in PASSED_ENV:
        if name in os.environ:
            lines.append(f"export {name}={shlex.quote(os.environ[name])}")
    for name, value in os.environ.items():
        if name.startswith("YR_"):
            lines.append(f"export {name}={shlex.quote(value)}")
    if udevd:
        # Only the subsystems the devices live in are triggered: a full
        # trigger costs about ten seconds under TCG.
        lines += ["export SYSTEMD_IGNORE_CHROOT=1",
                  "/lib/systemd/systemd-udevd --daemon || exit 126",
                  "udevadm trigger --action=add --subsystem-match=usb --subsystem-match=hidraw "
                  "--subsystem-match=tty",
                  "udevadm settle --timeout=30"]
    lines.append(f"cd {shlex.quote(cwd)} || exit 126")
    lines.append(f"timeout -s KILL {int(timeout)} {shlex.join(args)}")
    lines.append("rc=$?")
    lines.append(f"[ $rc -eq 137 ] && echo 'vmlab: the command was killed after {int(timeout)} s'")
    lines.append("exit $rc")
    return "\n".join(lines) + "\n"


def run(opts, args):
    kernel = prepare(opts.cache)
    out = os.path.abspath(opts.out or tempfile.mkdtemp(prefix="vmlab."))
    if out == "/" or not os.path.isdir(os.path.dirname(out)):
        fail(f"--out {out}: its parent folder must exist")
    os.makedirs(out, exist_ok=True)
    for name in ("status", "output.log", "kernel.log", "console.log", "command"):
        try:
            os.remove(os.path.join(out, name))
        except FileNotFoundError:
            pass
    with open(os.path.join(out, "command"), "w") as f:
        f.write(command_script(args, out, os.getcwd(), opts.timeout, opts.udevd))
    os.chmod(os.path.join(out, "command"), 0o755)
    with open(os.path.join(out, "lab.conf"), "w") as f:
        f.write(f"LAB_OUT={shlex.quote(out)}\n")
    cmdline = f"console=ttyS0 quiet loglevel=4 panic=-1 yrlab.udcs={opts.udcs}"
    qemu = ["qemu-system-x86_64", "-accel", f"{opts.accel}" + (",thread=multi" if opts.accel == "tcg" else ""),
            "-cpu", "max" if opts.accel == "tcg" else "host",
            "-smp", str(opts.cpus), "-m", str(opts.memory),
            "-nodefaults", "-display", "none", "-no-reboot", "-nic", "none",
            "-serial", "stdio",
            "-kernel", os.path.join(kernel, "vmlinux"),
            "-initrd", os.path.join(kernel, "initramfs.cpio"),
            "-append", cmdline,
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={out},mount_tag=share,security_model=none,multidevs=remap"]
    # Boot, the command's own limit, and power-off.
    limit = opts.timeout + opts.boot_limit
    started = time.monotonic()
    console = open(os.path.join(out, "console.log"), "wb")
    try:
        # QEMU goes with this script, however it ends (a test's time-out
        # kills it).
        proc = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    except OSError as e:
        fail(f"QEMU does not start: {e}")

    def pump():
        for chunk in iter(lambda: proc.stdout.read1(4096), b""):
            console.write(chunk)
            console.flush()
            if not opts.quiet:
                sys.stdout.buffer.write(chunk)
                sys.stdout.flush()

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        reader.join(5)
        fail(f"the machine did not finish within {limit} s; console: {out}/console.log")
    reader.join(5)
    console.close()
    took = time.monotonic() - started
    status_file = os.path.join(out, "status")
    if not os.path.exists(status_file):
        fail(f"the machine ended (QEMU status {proc.returncode}) without the command's "
             f"status after {took:.1f} s; console: {out}/console.log")
    with open(status_file) as f:
        text = f.read().strip()
    if not text.isdigit():
        fail(f"unreadable status '{text}' in {status_file}")
    print(f"vmlab: status {text} after {took:.1f} s (boot to power-off); logs in {out}",
          file=sys.stderr)
    return int(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["prepare", "run"])
    parser.add_argument("--cache", default=os.path.join(REPO, ".deps", "vmlab"),
                        help="where kernels and initramfs are kept (default .deps/vmlab)")
    parser.add_argument("--out", help="shared folder for logs and results (default: a new temporary one)")
    parser.add_argument("--timeout", type=int, default=240, help="seconds the command may take")
    parser.add_argument("--boot-limit", type=int, default=90,
                        help="seconds added to --timeout for booting and powering off")
    parser.add_argument("--udcs", type=int, default=4, help="USB device controllers (dummy_hcd num=)")
    parser.add_argument("--cpus", type=int, default=2)
    parser.add_argument("--memory", type=int, default=1024, help="MiB")
    parser.add_argument("--accel", default=os.environ.get("YR_VMLAB_ACCEL", "tcg"))
    parser.add_argument("--udevd", action="store_true", help="start udevd before the command")
    parser.add_argument("--quiet", action="store_true", help="console only into console.log")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    opts = parser.parse_args(argv[:split])
    args = argv[split + 1:]
    if opts.action == "prepare":
        print(prepare(opts.cache))
        return 0
    if not args:
        parser.error("run needs a command after --")
    return run(opts, args)


if __name__ == "__main__":
    sys.exit(main())
