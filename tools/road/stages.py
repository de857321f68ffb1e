"""The stages of the road, in the musician's order. Each stage prints what it
asks and what the host answers, in words; `Road.summary` prints the time of
each stage."""
import contextlib
import hashlib
import json
import os
import random
import signal
import tempfile
import time

from card import CardImage, run, sox_info, wav_facts
from tessal_client import Host, Unavailable, host_environment, short

# The module's own settings file as a card carries it (firmware 204).
OPTIONS_TXT = ("0 45875 2 3 4 5 6 7\r\n"
               "// firmware version 204\r\n"
               "vsop 0 // varispeed\r\n"
               "inop 0\r\npmin 0\r\nomod 0\r\ngnsm 0\r\nrsop 0\r\npmod 0\r\nckop 0\r\ncvop 0\r\n"
               "mcr1 2.00000\r\nmcr2 1.50000\r\nmcr3 1.33333\r\n")

# The settings draft the musician gives the first write: varispeed on.
DRAFT = [{"key": "vsop", "value": "1"}]


def check(condition, words):
    if not condition:
        raise AssertionError(words)


class Road:
    def __init__(self, options, printer, work):
        self.options = options
        self.printer = printer
        self.say = printer.line
        self.work = work
        self.rng = random.Random(options.chaos)
        self.times = []          # (stage, seconds)
        self.answers = []        # every result, for the contract check
        self.host = None
        self.card = None
        self.written = []        # (slot, file, bytes, sha256)
        self.reels = {}          # reel number -> its row when written
        self.last_snapshot = None
        self.missing = []        # operations answered `unavailable`
        self.folders = {name: os.path.join(work, name) for name in
                        ("audio", "untitled", "writes", "snapshots", "returns", "audition", "samples", "projects")}
        for folder in self.folders.values():
            os.makedirs(folder, exist_ok=True)

    # ---- the frame of the road -------------------------------------------------

    @contextlib.contextmanager
    def stage(self, name):
        self.say(f"── {name}")
        started = time.monotonic()
        try:
            yield
        finally:
            self.times.append((name, time.monotonic() - started))

    def run(self):
        with self.stage("sounds made with sox"):
            self.make_audio()
        with self.stage("a 64 MiB FAT32 card put in"):
            self.make_card()
        with self.stage("the host started"):
            self.start_host()
        with self.stage("import"):
            self.import_files()
        with self.stage("split, gain, fade, undo and redo"):
            self.edit()
        with self.stage("slice by tempo"):
            self.slice_by_tempo()
        with self.stage("suggested cuts"):
            self.suggested_cuts()
        with self.stage("the card read"):
            self.read_card()
        with self.stage("settings preview"):
            self.settings_preview()
        if not self.attempt("project saved", self.save_project):
            # Without the project's reels: the reel under edit, to slot 1.
            self.assignments = [(1, None)]
        elif not self.attempt("card set", self.card_set):
            # Without card sets: the project's reels in their order in slots 1 to 3, as a filled set has them.
            self.assignments = [(slot, row["reel"]) for slot, row in enumerate(self.project_reels, 1)]
        written = all(self.attempt(f"write slot {slot}", lambda: self.write_reel(slot, reel))
                      for slot, reel in self.assignments)
        if written and self.options.check:
            with self.stage("the written card checked"):
                self.check_written_card()
        self.attempt("the card comes back", self.return_card)
        self.attempt("audition", self.audition)

    def attempt(self, name, work):
        """A stage whose domain the host may not serve yet: false, and the
        stages that need it are left out, when it answers `unavailable`."""
        try:
            with self.stage(name):
                work()
            return True
        except Unavailable as missing:
            self.say(f"  ! {missing}; what needs it is left out")
            self.missing.append(missing.op)
            return False

    def run_bench(self):
        """Three full-length reels (8,385,600 frames at 48 kHz each) imported,
        rendered (prepared) and published to a 1 GiB card; then the same
        bytes copied to the same card with cp and sync."""
        with self.stage("sounds made with sox"):
            seconds = "174.7"
            self.kick = self.sox("long.wav", 44100, 24, [seconds, "sine", "110", "sine", "165", "vol", "0.4"])
            self.pad = self.sox("long.aiff", 96000, 24, [seconds, "pinknoise", "vol", "0.3"])
            self.loop = self.sox("long.flac", 48000, 24, [seconds, "square", "55", "vol", "0.3"])
        self.card = CardImage(os.path.join(self.work, "card.img"), self.options.diskutil, self.options.name)
        self.card.make(mib=1024)
        stages = {"import": 0.0, "render": 0.0, "publish": 0.0}
        # One host per reel: each reel is the one reel session of its host.
        for slot, path in enumerate((self.kick, self.pad, self.loop), 1):
            self.insert_card()
            self.fresh_untitled_folder()
            self.start_host()
            self.key = self.volume_key()
            started = time.monotonic()
            self.import_into_reel([path])
            stages["import"] += time.monotonic() - started
            at = self.state()["at"]
            started = time.monotonic()
            job = self.started(self.ask({"op": "write.prepare", "volume": self.key, "reel": at, "slot": slot,
                                         "settings": []})["outcome"], "write.prepare")
            review = self.expect(self.write_job(job, "preparing"), "state", "planned", "the prepare job")["review"]
            stages["render"] += time.monotonic() - started
            started = time.monotonic()
            job = self.started(self.ask({"op": "write.publish", "plan": review["plan"], "reel": at, "slot": slot,
                                         "settings": []})["outcome"], "write.publish")
            written = self.expect(self.write_job(job, "publishing"), "state", "written", "the publish job")["written"]
            stages["publish"] += time.monotonic() - started
            for f in written["files"]:
                self.written.append((slot, f["file"], next(t["bytes"] for t in review["targets"]
                                                           if t["file"] == f["file"]), f["sha256"]))
            self.say(f"  slot {slot}: imported, prepared and published {written['files'][0]['file']}")
            job = self.started(self.ask({"op": "write.eject", "plan": review["plan"]})["outcome"], "write.eject")
            self.expect(self.write_job(job, "ejecting"), "state", "ejected", "the eject job")
            self.card.forget_ejected()
            self.host.close()
            self.host = None
        self.times.append(("import", stages["import"]))
        for name in ("render", "publish"):
            self.times.append((name, stages[name]))
        # The peer: the same bytes, taken out of the image, copied to the same card.
        files = []
        for slot, name, _, _ in self.written:
            files.append(os.path.join(self.work, "peer-" + name))
            self.card.get(name, files[-1])
        self.insert_card()
        started = time.monotonic()
        for index, path in enumerate(files, 1):
            run(["cp", path, os.path.join(self.card.mount, f"copy{index}.wav")])
        run(["sync"])
        peer = time.monotonic() - started
        self.times.append(("cp + sync of the same bytes", peer))
        size = sum(os.stat(p).st_size for p in files)
        self.say(f"  publish {stages['publish']:.2f} s, cp + sync {peer:.2f} s of {size:,} bytes "
                 f"in {len(files)} files: ratio {stages['publish'] / peer:.2f}")

    def close(self):
        if self.host is not None:
            status = self.host.close()
            if status != 0:
                self.say(f"  the host exited with status {status}")
            self.host = None
        if self.card is not None:
            self.card.detach()

    def summary(self):
        self.say("── summary")
        if self.missing:
            self.say(f"  not served by this host yet, so left out: {', '.join(self.missing)}")
        total_bytes = sum(w[2] for w in self.written)
        reels = [w for w in self.written if w[1].startswith("mg")]
        self.say(f"  reels written: {len(reels)} ({', '.join(w[1] for w in reels) or 'none'}); "
                 f"files written: {len(self.written)}; bytes written: {total_bytes:,}")
        for name, seconds in self.times:
            self.say(f"  {seconds:8.2f} s  {name}")
        self.say(f"  {sum(s for _, s in self.times):8.2f} s  in all")

    def write_answers(self, path):
        with open(path, "w", encoding="utf-8") as f:
            for result in self.answers:
                f.write(json.dumps(result, separators=(",", ":"), ensure_ascii=False) + "\n")

    # ---- sounds and the card ----------------------------------------------------

    def sox(self, name, rate, bits, seconds_effects):
        path = os.path.join(self.folders["audio"], name)
        run(["sox", "-D", "-n", "-r", str(rate), "-b", str(bits), "-c", "2", path, "synth"] + seconds_effects)
        info = sox_info(path)
        self.say(f"  {name}: {info['rate']} Hz, {info['bits']}-bit, {info['frames'] / info['rate']:.2f} s")
        return path

    def make_audio(self):
        hits = 2 if self.options.short else 8
        beats = 2 if self.options.short else 8
        pad_seconds = "1" if self.options.short else "3"
        # Plucks half a second apart: sounds with silence between them, for suggested cuts.
        self.kick = self.sox("kick.wav", 44100, 24, ["0.12", "pluck", "A2", "fade", "0", "0.12", "0.1",
                                                     "pad", "0", "0.38", "repeat", str(hits - 1)])
        self.pad = self.sox("pad.aiff", 96000, 24, [pad_seconds, "sine", "220", "sine", "330", "vol", "0.4",
                                                    "fade", "0.1", pad_seconds, "0.2"])
        # A loop at 120 beats a minute: one click a beat.
        self.loop = self.sox("loop.flac", 48000, 24, ["0.05", "square", "880", "vol", "0.3",
                                                      "pad", "0", "0.45", "repeat", str(beats - 1)])

    def make_card(self):
        self.card = CardImage(os.path.join(self.work, "card.img"), self.options.diskutil, self.options.name)
        self.card.make()
        options = os.path.join(self.work, "options.txt")
        with open(options, "w", newline="") as f:
            f.write(OPTIONS_TXT)
        self.card.put("options.txt", options)
        # A reel the module recorded before: not Tessal's, so replacing it needs agreement.
        recorded = os.path.join(self.work, "recorded.wav")
        run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", recorded,
             "synth", "0.5", "brownnoise", "vol", "0.2"])
        self.card.put("mg1.wav", recorded)
        self.say(f"  image {os.path.basename(self.card.path)} holds {', '.join(self.card.names())}")
        self.insert_card()

    def insert_card(self):
        mount = self.card.attach(owner=os.getpid())
        self.say(f"  tessal-diskutil attached it as {self.card.device}, mounted at {mount}")

    # ---- the host ---------------------------------------------------------------

    def start_host(self):
        self.host = Host(self.options.host, host_environment(self.folders), self.printer,
                         record=self.answers, verbose=self.options.verbose)
        w = self.host.welcome
        self.say(f"  hello → welcome: {w['host']} {w['version']}, protocol {w['protocol']}, "
                 f"contract {w['contract'][:12]}…")
        version = self.host.ask({"op": "app.version"})
        self.say(f"  app.version → {version['name']} {version['version']}")

    def ask(self, operation):
        return self.host.ask(operation)

    def expect(self, value, tag, wanted, what):
        return self.host.expect(value, tag, wanted, what)

    # ---- the reel ---------------------------------------------------------------

    def reel_job(self, job):
        return self.host.follow(lambda j: self.ask({"op": "reel.job", "job": j})["state"], job, ("running",),
                                lambda s: f"importing: {s.get('done', '?')} of {s.get('total', '?')} files")

    def import_into_reel(self, files):
        started = self.expect(self.ask({"op": "reel.import", "files": files})["outcome"], "outcome", "started",
                              "reel.import")
        self.say(f"  reel.import of {len(files)} file(s) → job {started['job']} started")
        state = self.expect(self.reel_job(started["job"]), "state", "finished", "the import job")
        for row in state["files"]:
            self.expect(row["outcome"], "outcome", "added", "an imported file")
        reel = state["reel"]
        self.say(f"  reel.job → finished: {len(state['files'])} file(s) added, "
                 f"{reel['splices']} splices, {reel['frames']:,} frames at 48 kHz")
        return reel

    def state(self):
        return self.ask({"op": "reel.state"})["reel"]

    def splices(self):
        at = self.state()["at"]
        return self.ask({"op": "reel.splices", "at": at, "start": 0, "count": 128})["rows"]

    def gesture(self, gesture, words):
        at = self.state()["at"]
        outcome = self.expect(self.ask({"op": "reel.gesture", "at": at, "gesture": gesture})["outcome"],
                              "outcome", "applied", f"the gesture {gesture['gesture']}")
        self.say(f"  {words} → applied: {outcome['reel']['splices']} splices, revision {outcome['reel']['at']['revision']}")
        return outcome

    def import_files(self):
        reel = self.import_into_reel([self.kick, self.pad, self.loop])
        check(reel["splices"] == 3, f"three files make three splices, not {reel['splices']}")

    def edit(self):
        rows = self.splices()
        kick, pad = rows[0], rows[1]
        self.gesture({"gesture": "split", "at": pad["start"] + pad["frames"] // 2},
                     f"split the pad at frame {pad['start'] + pad['frames'] // 2:,}")
        second_half = self.splices()[2]
        self.gesture({"gesture": "gain", "splices": [second_half["id"]], "hundredths_db": -300},
                     "gain −3 dB on its second half")
        self.gesture({"gesture": "fade", "splices": [second_half["id"]], "edge": "end", "frames": 24000},
                     "fade its end over half a second")
        at = self.state()["at"]
        undone = self.expect(self.ask({"op": "reel.undo", "at": at})["outcome"], "outcome", "applied", "reel.undo")
        self.say(f"  reel.undo → the fade is gone (revision {undone['reel']['at']['revision']})")
        redone = self.expect(self.ask({"op": "reel.redo", "at": undone["reel"]["at"]})["outcome"],
                             "outcome", "applied", "reel.redo")
        self.say(f"  reel.redo → the fade is back (revision {redone['reel']['at']['revision']})")
        self.loop_splice = self.splices()[-1]["id"]
        self.kick_splice = kick["id"]

    def slice_by_tempo(self):
        at = self.state()["at"]
        request = {"method": "tempo", "region": {"region": "splices", "first": self.loop_splice, "last": self.loop_splice},
                   "bpm": {"numerator": 120, "denominator": 1},
                   "beats_per_slice": {"numerator": 1, "denominator": 1},
                   "offset": {"direction": "after", "seconds": {"numerator": 0, "denominator": 1}}}
        preview = self.expect(self.ask({"op": "reel.slice_preview", "at": at, "request": request})["outcome"],
                              "outcome", "previewed", "reel.slice_preview")
        new = [b for b in preview["boundaries"] if b["new"]]
        self.say(f"  reel.slice_preview at 120 bpm, a slice a beat → {len(new)} new boundaries")
        applied = self.expect(self.ask({"op": "reel.slice_apply", "at": at, "preview": preview["preview"]})["outcome"],
                              "outcome", "applied", "reel.slice_apply")
        self.say(f"  reel.slice_apply → {len(applied['created'])} splices made, {applied['reel']['splices']} in all")

    def suggested_cuts(self):
        with open(self.kick, "rb") as f:
            source = hashlib.sha256(f.read()).hexdigest()
        analysis = self.expect(self.ask({"op": "suggest.analyze", "source": source, "threshold_db": -30,
                                         "gap_ms": 50, "channels": []})["outcome"],
                               "status", "analysed", "suggest.analyze")
        finding = self.expect(analysis["finding"], "kind", "sounds", "the kick's analysis")
        cuts = [s["cut"] for s in finding["sounds"]]
        self.say(f"  suggest.analyze of kick.wav → {len(cuts)} sounds begin at source frames "
                 f"{', '.join(f'{c:,}' for c in cuts[:8])}")
        at = self.state()["at"]
        placed = self.expect(self.ask({"op": "reel.suggested_cuts", "at": at, "splice": self.kick_splice,
                                       "source": source, "frames": cuts})["outcome"],
                             "outcome", "placed", "reel.suggested_cuts")
        self.say(f"  reel.suggested_cuts → {len(placed['request']['positions'])} cuts placed, "
                 f"{len(placed['skipped'])} skipped")
        preview = self.expect(self.ask({"op": "reel.slice_preview", "at": at, "request": placed["request"]})["outcome"],
                              "outcome", "previewed", "the cuts' preview")
        applied = self.expect(self.ask({"op": "reel.slice_apply", "at": at, "preview": preview["preview"]})["outcome"],
                              "outcome", "applied", "the cuts' apply")
        self.say(f"  reel.slice_apply → {applied['reel']['splices']} splices, {applied['reel']['frames']:,} frames")

    # ---- the card ---------------------------------------------------------------

    def volume_key(self):
        volumes = self.ask({"op": "card.volumes"})["volumes"]
        mine = [v for v in volumes if v.get("device_identifier") == self.card.device[len("/dev/"):]]
        if not mine and self.options.chaos is not None:
            # A host killed while it remounted the card can leave it unmounted:
            # the musician takes it out and puts it back.
            self.say("  the card is not mounted: put back in")
            self.card.mount_again()
            volumes = self.ask({"op": "card.volumes"})["volumes"]
            mine = [v for v in volumes if v.get("device_identifier") == self.card.device[len("/dev/"):]]
        check(len(mine) == 1, f"card.volumes lists the card {self.card.device} once: {short(volumes, 400)}")
        volume = mine[0]
        self.read_only = volume["read_only"]
        verdict = volume["verdict"]
        self.say(f"  card.volumes → {volume['label']}: {volume['filesystem']}, {volume['media_mib']} MiB, "
                 f"{'removable' if volume['removable'] else 'fixed'}, {verdict['status']}, key {volume['key'][:12]}…")
        return volume["key"]

    def read_card(self):
        self.key = self.volume_key()
        started = self.expect(self.ask({"op": "card.contents", "volume": self.key})["outcome"], "outcome", "started",
                              "card.contents")
        state = self.host.follow(lambda j: self.ask({"op": "card.contents_status", "job": j})["state"],
                                 started["job"], ("working",), lambda s: "reading the card")
        self.expect(state, "state", "listed", "the card's reels")
        reels = ", ".join(f"slot {r['slot']}: {r['name']}" for r in state["reels"])
        self.say(f"  card.contents → {reels or 'no reels'}")

    def settings_preview(self):
        read = self.expect(self.ask({"op": "settings.read_card", "volume": self.key})["outcome"], "outcome", "read",
                           "settings.read_card")
        check(read["found"], "the card's options.txt is found")
        file = self.expect(self.ask({"op": "settings.open", "volume": self.key})["file"], "state", "file",
                           "settings.open")
        self.options_sha = file["sha256"]
        self.say(f"  settings.open → options.txt of {file['size']} bytes, {len(file['settings'])} settings")
        preview = self.expect(self.ask({"op": "settings.preview", "sha256": file["sha256"], "profile": DRAFT,
                                        "volume": self.key})["preview"], "outcome", "diff", "settings.preview")
        for row in preview["rows"]:
            self.say(f"  settings.preview: line {row['line']} {row['key']} {row['before']} → {row['after']}"
                     f"{'' if row['changed'] else ' (unchanged)'}")
        check(any(r["changed"] and r["key"] == "vsop" for r in preview["rows"]), "the draft changes vsop")

    # ---- the project and the card set -------------------------------------------

    def project_job(self, job, what):
        state = self.host.follow(lambda j: self.ask({"op": "project.job", "job": j})["state"], job, ("running",),
                                 lambda s: f"{what}: {s.get('done', '?')} of {s.get('total', '?')}")
        return state

    def reel_change(self, change):
        outcome = self.ask({"op": "project.reel", "change": change})["outcome"]
        return self.expect(outcome, "outcome", "changed", f"project.reel {change['change']}")

    def save_project(self):
        document = self.ask({"op": "project.state"})["project"]["document"]
        self.say(f"  project.state → {document['document']}")
        self.project_folder = os.path.join(self.folders["projects"], "Road.tessal")
        saved = self.expect(self.ask({"op": "project.save_as", "folder": self.project_folder})["outcome"],
                            "outcome", "saved", "project.save_as")
        self.say(f"  project.save_as → {saved['name']}.tessal, revision {saved['revision']}")
        first = self.ask({"op": "project.reels"})["reels"][0]["reel"]
        self.reel_change({"change": "rename", "reel": first, "name": "Session"})
        for name, path in (("Pad", self.pad), ("Loop", self.loop)):
            made = self.reel_change({"change": "new"})
            self.say(f"  project.reel new → reel {made['reel']}, under edit")
            self.import_into_reel([path])
            self.reel_change({"change": "rename", "reel": made["reel"], "name": name})
        reels = self.ask({"op": "project.reels"})["reels"]
        for row in reels:
            self.say(f"  project.reels: reel {row['reel']} {row['name']!r}: {row['splices']} splices, "
                     f"{row['frames']:,} frames{' (under edit)' if row['edited'] else ''}")
        check(len(reels) == 3, f"the project holds three reels, not {len(reels)}")
        saved = self.expect(self.ask({"op": "project.save"})["outcome"], "outcome", "saved", "project.save")
        self.say(f"  project.save → revision {saved['revision']}")
        self.project_reels = reels

    def card_set(self):
        created = self.ask({"op": "cardset.create", "name": "Road card", "fill": True})["outcome"]
        created = self.expect(created, "outcome", "created", "cardset.create")
        project = self.expect(created["project"], "state", "ready", "the project after cardset.create")
        info = next(s for s in project["sets"] if s["id"] == created["set"])
        self.assignments = [(a["slot"], a["reel"]) for a in info["assignments"]]
        self.say(f"  cardset.create 'Road card' from the project's reels → revision {info['revision']}, "
                 + ", ".join(f"slot {s}: reel {r}" for s, r in self.assignments))
        check(len(self.assignments) == 3, "the card set holds the three reels")
        planned = self.ask({"op": "cardset.plan", "set": info["id"], "revision": info["revision"],
                            "card": {"nominal_gb": 1, "cluster_bytes": 512}})["outcome"]
        plan = self.expect(planned, "outcome", "plan", "cardset.plan")["plan"]
        for row in plan["rows"]:
            state = row["state"]
            words = (f"{state['frames']:,} frames, {state['splices']} splices, {state['file_bytes']:,} bytes"
                     if state["state"] == "ready" else state["state"])
            self.say(f"  cardset.plan: slot {row['slot']} reel {row['reel']}: {words}")
        check(not plan["problems"], f"the card set's plan has no problem: {short(plan['problems'])}")
        saved = self.expect(self.ask({"op": "project.save"})["outcome"], "outcome", "saved", "project.save")
        self.say(f"  project.save → revision {saved['revision']}")

    # ---- writing ----------------------------------------------------------------

    def write_job(self, job, what):
        def words(state):
            step = state.get("step", "?")
            return f"{what}: {step.replace('_', ' ')}, {state.get('done', 0)} of {state.get('total', 0)}"
        return self.host.follow(lambda j: self.ask({"op": "write.job", "job": j})["state"], job, ("working",), words)

    def started(self, outcome, what):
        return self.expect(outcome, "outcome", "started", what)["job"]

    def show_review(self, review):
        for target in review["targets"]:
            self.say(f"    {target['file']}: {'replaces' if target['replaces'] else 'adds'} "
                     f"{target['bytes']:,} bytes (writer {target['writer']})")
        for change in review["settings"]:
            self.say(f"    options.txt line {change['line']}: {change['key']} {change['old']} → {change['new']}")
        c, s = review["counts"], review["space"]
        self.say(f"    {c['adds']} add, {c['replaces']} replace, {c['untouched']} untouched; "
                 f"peak {s['peak_kib']:,} KiB of {s['free_kib']:,} KiB free")

    def write_reel(self, slot, reel):
        if self.card.disk is None:
            self.insert_card()
            self.key = self.volume_key()
        if reel is not None and not self.reel_row(reel)["edited"]:
            self.reel_change({"change": "choose", "reel": reel})
        at = self.state()["at"]
        draft = DRAFT if slot == 1 else []
        job = self.started(self.ask({"op": "write.prepare", "volume": self.key, "reel": at, "slot": slot,
                                     "settings": draft})["outcome"], "write.prepare")
        self.say(f"  write.prepare reel {at['reel']} to slot {slot}{' with vsop 1' if draft else ''} → job {job}")
        review = self.expect(self.write_job(job, "preparing"), "state", "planned", "the prepare job")["review"]
        self.say(f"  write.job → planned {review['plan'][:12]}… for {review['slot_file']}")
        self.show_review(review)
        page = self.expect(self.ask({"op": "write.lines", "plan": review["plan"], "start": 0, "count": 128})["page"],
                           "outcome", "page", "write.lines")
        self.plan_bytes = {l["file"]: l["sha256"] if l["line"] == "add" else l["new"]
                           for l in page["lines"] if l["line"] in ("add", "replace")}
        self.say(f"  write.lines → {page['total']} lines: "
                 + "; ".join(f"{l['line']} {l.get('file', l.get('path'))}" for l in page["lines"]))
        if review["unconsented"]:
            slots = review["unconsented"]
            agreed = self.ask({"op": "write.agree", "plan": review["plan"], "slots": slots})["outcome"]
            review = self.expect(agreed, "outcome", "planned", "write.agree")["review"]
            self.say(f"  write.agree to replace what slot(s) {', '.join(map(str, slots))} hold → "
                     f"new plan {review['plan'][:12]}…")
            check(not review["unconsented"], "after agreement nothing is unconsented")
        # What the card will hold, as the window shows it now.
        self.reels[slot] = dict(self.state() if reel is None else self.reel_row(reel),
                                starts=[row["start"] for row in self.splices()])
        publish = {"op": "write.publish", "plan": review["plan"], "reel": at, "slot": slot, "settings": draft}
        job = self.started(self.ask(publish)["outcome"], "write.publish")
        self.say(f"  write.publish → job {job}")
        if self.options.chaos is not None and not getattr(self, "chaos_done", False):
            self.chaos_done = True
            state = self.crash_and_resume(job, review)
            if state == "again":
                return self.write_reel(slot, reel)
            if state == "ended":
                return self.ended_before_the_crash(slot, review)
        else:
            state = self.write_job(job, "publishing")
        written = self.expect(state, "state", "written", "the publish job")["written"]
        self.expect(written["remount"], "remount", "verified", "the remount check")
        snapshot = self.expect(written["snapshot"], "snapshot", "taken", "the written card's snapshot")
        self.last_snapshot = snapshot["id"]
        sizes = {t["file"]: t["bytes"] for t in review["targets"]}
        for f in written["files"]:
            self.written.append((slot, f["file"], sizes.get(f["file"], 0), f["sha256"]))
            self.say(f"    {f['file']} read back: {f['sha256'][:16]}…")
        self.say(f"  write.job → written (run {written['run']}), verified after a read-only remount, "
                 f"snapshot {snapshot['id'][:12]}…")
        job = self.started(self.ask({"op": "write.eject", "plan": review["plan"]})["outcome"], "write.eject")
        state = self.expect(self.write_job(job, "ejecting"), "state", "ejected", "the eject job")
        self.say(f"  write.eject → {state['card']} ejected")
        self.card.forget_ejected()

    def fresh_untitled_folder(self):
        """A folder for the untitled reel that holds nothing of an earlier host."""
        self.folders["untitled"] = tempfile.mkdtemp(prefix="untitled-", dir=self.work)

    def reel_row(self, reel):
        return next(r for r in self.ask({"op": "project.reels"})["reels"] if r["reel"] == reel)

    def crash_and_resume(self, job, review):
        """Kills the host at a point of the publish drawn from the seed (after
        so many polls of its job, 5 ms apart), starts it again and continues
        the write through the write domain's pending writes and resume."""
        polls = self.rng.randint(1, 40)
        last = None
        for _ in range(polls):
            last = self.ask({"op": "write.job", "job": job})["state"]
            if last["state"] != "working":
                self.say(f"  the publish ended before poll {polls}, the drawn moment: no crash")
                return last
            time.sleep(0.005)
        os.kill(self.host.pid, signal.SIGKILL)
        self.host.kill()
        self.host = None
        self.say(f"  ⚡ SIGKILL at poll {polls} of the publish (last seen: {short(last)})")
        if not hasattr(self, "project_reels"):
            self.fresh_untitled_folder()
        self.start_host()
        if hasattr(self, "project_reels"):
            self.reopen_project()
        else:
            self.say("  the reel was in no project: its files imported again")
            self.import_files()
        self.key = self.volume_key()
        if self.read_only:
            # The killed host's remount went through: a write continues only on
            # a writable card, so the musician takes the card out and puts it back.
            self.say("  the card is mounted read-only: taken out and put back")
            self.card.detach()
            self.insert_card()
            self.key = self.volume_key()
        pending = self.ask({"op": "write.pending", "volume": self.key})["outcome"]
        pending = self.expect(pending, "outcome", ("started", "none"), "write.pending")
        plan = review["plan"]
        if pending["outcome"] == "none":
            # Nothing unfinished: the write either ended and was checked before
            # the crash, or never began. The card's files say which.
            on_card = self.card_digests(self.plan_bytes)
            if on_card == self.plan_bytes:
                self.say("  write.pending → none, and the card holds the plan: it ended before the crash")
                return "ended"
            check(all(on_card[f] != d for f, d in self.plan_bytes.items()),
                  f"with nothing pending, the card holds all of the plan or none of it: {on_card}")
            self.say("  write.pending → none, and nothing of the plan is on the card: the musician writes again")
            return "again"
        reconciled = self.expect(self.write_job(pending["job"], "reconciling"), "state", "reconciled",
                                 "the pending job")
        for w in reconciled["writes"]:
            self.say(f"  write.pending → plan {w['plan'][:12]}…: {w['outcome']}, "
                     + ", ".join(f"{t['file']} {t['state']}" for t in w["targets"]))
        ours = [w for w in reconciled["writes"] if w["plan"] == plan]
        check(len(ours) == 1 and ours[0]["can_continue"], "the interrupted write can be continued")
        job = self.started(self.ask({"op": "write.resume", "plan": plan})["outcome"], "write.resume")
        self.say(f"  write.resume → job {job}")
        return self.write_job(job, "resuming")

    def card_digests(self, names):
        """The SHA-256 of each named file as the card image holds it (read with
        mtools: the card is not written meanwhile), or None."""
        digests = {}
        for name in names:
            copy = os.path.join(self.work, "digest-" + name)
            try:
                self.card.get(name, copy)
            except RuntimeError:
                digests[name] = None
                continue
            with open(copy, "rb") as f:
                digests[name] = hashlib.sha256(f.read()).hexdigest()
            os.remove(copy)
        return digests

    def ended_before_the_crash(self, slot, review):
        """A write that ended, checked after its remount, before the host was
        killed: what it wrote, a snapshot of the card as it is, and the eject."""
        for name, sha in self.plan_bytes.items():
            self.written.append((slot, name, next(t["bytes"] for t in review["targets"] if t["file"] == name), sha))
        self.last_snapshot = self.capture()["id"]
        job = self.started(self.ask({"op": "write.eject", "plan": review["plan"]})["outcome"], "write.eject")
        state = self.expect(self.write_job(job, "ejecting"), "state", "ejected", "the eject job")
        self.say(f"  write.eject → {state['card']} ejected")
        self.card.forget_ejected()

    def reopen_project(self):
        """After a crash: the saved project opens again with its reels as they were."""
        document = self.ask({"op": "project.state"})["project"]["document"]
        if document["document"] == "recovery":
            self.say("  project.state → the untitled reel kept at the crash is on offer; discarding it")
            job = self.started(self.ask({"op": "project.recover", "choice": "keep_saved"})["outcome"],
                               "project.recover")
            self.expect(self.project_job(job, "discarding"), "state", "finished", "the recover job")
        job = self.started(self.ask({"op": "project.open", "folder": self.project_folder})["outcome"], "project.open")
        state = self.expect(self.project_job(job, "opening"), "state", "finished", "the open job")
        outcome = self.expect(state["outcome"], "outcome", ("opened", "recovery_offered"), "the open")
        if outcome["outcome"] == "recovery_offered":
            offer = outcome["offer"]
            self.say(f"  project.open → its autosave (revision {offer['autosaved']}) is newer than its save "
                     f"({offer['saved']}): recovering it")
            job = self.started(self.ask({"op": "project.recover", "choice": "recover"})["outcome"], "project.recover")
            state = self.expect(self.project_job(job, "recovering"), "state", "finished", "the recover job")
            outcome = self.expect(state["outcome"], "outcome", "opened", "the recovery")
        opened = outcome["opened"]
        self.say(f"  project.open → {opened['name']} at revision {opened['revision']} "
                 f"(the session before ended {opened['previous']})")
        now = [{k: r[k] for k in ("reel", "name", "splices", "frames")} for r in self.ask({"op": "project.reels"})["reels"]]
        before = [{k: r[k] for k in ("reel", "name", "splices", "frames")} for r in self.project_reels]
        check(now == before, f"the project kept its reels: {short(now, 300)} against {short(before, 300)}")
        self.say(f"  project.reels → {len(now)} reels, as before the crash")

    # ---- checks with real tools ---------------------------------------------------

    def check_written_card(self):
        names = self.card.names()
        planned = sorted({w[1] for w in self.written})
        self.say(f"  mdir → {', '.join(names)}")
        check(names == planned, f"the card holds exactly the planned files {planned}, not {names}")
        clean, words = self.card.fsck()
        self.say(f"  fsck.vfat -n → {'clean' if clean else words}")
        check(clean, f"fsck.vfat -n finds the card clean: {words}")
        for slot, name, size, sha in self.written:
            copy = os.path.join(self.work, "read-" + name)
            self.card.get(name, copy)
            with open(copy, "rb") as f:
                check(hashlib.sha256(f.read()).hexdigest() == sha, f"{name} holds the bytes read back")
            if not name.startswith("mg"):
                continue
            info = sox_info(copy)
            facts = wav_facts(copy)
            reel = self.reels[slot]
            self.say(f"  sox --i {name} → {info['rate']} Hz, {info['channels']} channels, {info['bits']}-bit "
                     f"{info['encoding']}, {info['frames']:,} frames, {len(facts['cues'])} cue points")
            check(info["rate"] == 48000 and info["channels"] == 2 and info["bits"] == 32
                  and "Floating" in info["encoding"], f"{name} is 48 kHz stereo 32-bit float")
            check(info["frames"] == reel["frames"], f"{name} has the reel's {reel['frames']} frames")
            # A cue point where each splice but the first begins, and one at the end.
            check(facts["cues"] == reel["starts"][1:] + [reel["frames"]],
                  f"{name}'s cue points {facts['cues']} sit at the splice starts {reel['starts']} and the end")
            os.remove(copy)

    # ---- the card comes back ----------------------------------------------------

    def capture(self):
        job = self.expect(self.ask({"op": "return.capture", "volume": self.key})["outcome"], "status", "started",
                          "return.capture")["job"]
        state = self.host.follow(lambda j: self.ask({"op": "return.status", "job": j})["state"], job,
                                 ("working",), lambda s: "capturing the card")
        snapshot = self.expect(state, "status", "captured", "the capture")["snapshot"]
        self.say(f"  return.capture → snapshot {snapshot['id'][:12]}… of {snapshot['files']} files")
        return snapshot

    def return_card(self):
        if self.last_snapshot is None:
            # Nothing was written: what the card held before it went back to the module.
            if self.card.disk is None:
                self.insert_card()
                self.key = self.volume_key()
            self.last_snapshot = self.capture()["id"]
        # What the module did meanwhile: recorded over slot 2 and changed a setting.
        if self.card.disk is not None:
            self.card.detach()
        changed = os.path.join(self.work, "recorded-over.wav")
        run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", changed,
             "synth", "0.3", "pinknoise", "vol", "0.2"])
        self.card.put("mg2.wav", changed)
        options = os.path.join(self.work, "options-back.txt")
        self.card.get("options.txt", options)
        with open(options, "rb") as f:
            text = f.read()
        check(b"mcr2 1.50000" in text, "options.txt holds mcr2 as written")
        with open(options, "wb") as f:
            f.write(text.replace(b"mcr2 1.50000", b"mcr2 1.25000"))
        self.card.put("options.txt", options)
        self.say("  mcopy: mg2.wav recorded over, mcr2 set to 1.25000 on the module")
        self.insert_card()
        self.key = self.volume_key()
        after = self.capture()
        listed = self.ask({"op": "return.snapshots"})["snapshots"]
        self.say(f"  return.snapshots → {len(listed)} snapshots, newest first")
        check(listed and listed[0]["id"] == after["id"], "the new snapshot is listed first")
        before = self.last_snapshot
        compared = self.ask({"op": "return.compare", "before": before, "after": after["id"], "first": 0})["outcome"]
        comparison = self.expect(compared, "status", "compared", "return.compare")["comparison"]
        changed_rows = [r for r in comparison["rows"] if r["status"] != "unchanged"]
        for row in changed_rows:
            words = f"  return.compare: {row['path']} {row['status']}, writer {row['writer']['kind']}"
            if row["file"] == "slot":
                words += f", audio {row['audio']['change']}"
            if row["settings"].get("state") == "compared":
                words += "; " + ", ".join(f"{c['key']} {value_text(c['before'])} → {value_text(c['after'])}"
                                          for c in row["settings"]["changes"])
            self.say(words)
        self.say(f"  return.compare → {comparison['row_count']} rows, {comparison['change_count']} changed")
        if self.options.check:
            paths = sorted(r["path"].lower() for r in changed_rows)
            check(paths == ["mg2.wav", "options.txt"], f"the comparison names mg2.wav and options.txt: {paths}")
            settings = next(r for r in changed_rows if r["file"] == "settings")["settings"]
            keys = [c["key"] for c in settings.get("changes", [])]
            check(keys == ["mcr2"], f"the settings row names mcr2 alone: {keys}")

    # ---- listening ----------------------------------------------------------------

    def audition(self):
        at = self.state()["at"]
        first = self.splices()[0]
        splice = first["id"]
        opened = self.ask({"op": "audition.open_splice", "at": at, "splice": splice})["outcome"]
        session = self.expect(opened, "status", "opened", "audition.open_splice")["session"]
        self.say(f"  audition.open_splice of splice {splice} → session {session}")
        state = self.host.follow(lambda s: self.ask({"op": "audition.status", "session": s})["state"], session,
                                 ("rendering",), lambda s: "rendering for listening")
        ready = self.expect(state, "state", "ready", "the audition")
        entry = ready["entry"]
        self.say(f"  audition.status → ready: {entry['frames']:,} frames at 48 kHz, {entry['file_bytes']:,} bytes, "
                 f"{entry['origin']}")
        check(entry["frames"] == first["frames"], f"the splice's audition holds its {first['frames']} frames")
        closed = self.ask({"op": "audition.close", "session": session})["closed"]
        check(closed, "audition.close closes the session")
        self.say("  audition.close → closed")


def value_text(value):
    return value["text"] if value.get("state") == "value" else "(absent)"
