"""A FAT32 card image for the road, put into the machine with the disk-tool
stand-in (`tessal-diskutil attach`) and taken out again (`detach`), and what
real tools say about it: `mdir`, `mcopy`, `fsck.vfat -n`, `sox --i`.

Files are put into the image with `mcopy` only while it is not attached: a
file rewritten in place through the FUSE server corrupts the image.
"""
import struct
import subprocess


def run(argv, check=True):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip() or done.stdout.strip()}")
    return done


class CardImage:
    def __init__(self, path, diskutil, name, serial="4D470036"):
        self.path = path
        self.diskutil = diskutil
        self.name = name
        self.serial = serial
        self.disk = None     # "disk4" while attached
        self.device = None   # "/dev/disk4s1"
        self.mount = None    # "/Volumes/NAME"

    def make(self, mib=64):
        with open(self.path, "wb") as f:
            f.truncate(mib * 1024 * 1024)
        run(["/usr/sbin/mkfs.vfat", "-F", "32", "-i", self.serial, self.path])

    def put(self, name, source):
        """Copies a file into the image's root, replacing one of that name."""
        assert self.disk is None, "files go into the image only while it is detached"
        run(["/usr/bin/mcopy", "-o", "-i", self.path, source, "::" + name])

    def get(self, name, destination):
        run(["/usr/bin/mcopy", "-n", "-i", self.path, "::" + name, destination])

    def names(self):
        """The names in the image's root, as mtools lists them (lower case)."""
        out = run(["/usr/bin/mdir", "-b", "-i", self.path, "::/"]).stdout
        return sorted(line.strip().split("/")[-1].lower() for line in out.splitlines() if line.strip())

    def fsck(self):
        """`fsck.vfat -n`'s verdict: (clean, its words)."""
        done = run(["/usr/sbin/fsck.vfat", "-n", self.path], check=False)
        return done.returncode == 0, (done.stdout + done.stderr).strip()

    def attach(self, owner=None):
        args = [self.diskutil, "attach", self.path, "--name", self.name]
        if owner is not None:
            args += ["--owner", str(owner)]
        out = run(args).stdout
        disk, device, mount = out.rstrip("\n").split("\t")
        self.disk, self.device, self.mount = disk, device, mount
        return mount

    def mount_again(self):
        """Mounts the attached card again where the stand-in puts it."""
        run([self.diskutil, "mount", self.device])

    def detach(self):
        if self.disk is not None:
            run([self.diskutil, "detach", "/dev/" + self.disk], check=False)
        self.disk = self.device = self.mount = None

    def forget_ejected(self):
        """After the host ejected the card: the stand-in holds it no more."""
        self.detach()


def wav_facts(path):
    """The facts of a WAV file the module reads: format tag, channels, rate,
    bits, frames and the cue points' sample offsets in order."""
    facts = {"cues": []}
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError(f"{path} is not a RIFF WAVE file")
    at = 12
    block = None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate, _, block, bits = struct.unpack_from("<HHIIHH", body)
            facts.update(format=tag, channels=channels, rate=rate, bits=bits)
        elif kind == b"data":
            facts["frames"] = size // block if block else 0
        elif kind == b"cue ":
            count = struct.unpack_from("<I", body)[0]
            points = [struct.unpack_from("<II4sIII", body, 4 + 24 * i) for i in range(count)]
            facts["cues"] = sorted(p[5] for p in points)
        at += 8 + size + (size & 1)
    return facts


def sox_info(path):
    """What `sox --i` says of a file: rate, channels, encoding, bits, samples."""
    def ask(flag):
        return run(["sox", "--i", flag, path]).stdout.strip()
    return {"rate": int(ask("-r")), "channels": int(ask("-c")), "encoding": ask("-e"),
            "bits": int(ask("-b")), "frames": int(ask("-s"))}

