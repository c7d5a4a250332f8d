"""The module zav against simulated generators, with the build's device library registered
in a class registry of the test's own, and zav.test against zavtest --json.

Run by CTest, which sets PYTHONPATH to the built module and ZAVLIB_PATH, REGSVR_PATH,
ZAVTEST_PATH and ZAVFIRMWARE_PATH to the build's library and programs, README_PATH to the
README whose example it runs.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import zav

NOT_FOUND = 0x8004440A
NOT_FOUND_TEXT = "ZAV device not found or already in use."


def setUpModule():
    """Both registry stores in a fresh folder, the library registered for the user there."""
    global registry
    registry = tempfile.mkdtemp(prefix="zavreg.")
    os.environ.pop("ZAV_REGISTRATION_SCOPE", None)
    os.environ["XDG_DATA_HOME"] = os.path.join(registry, "xdg")
    os.environ["ZAV_MACHINE_REGISTRY"] = os.path.join(registry, "etc", "registry.json")
    register()


def tearDownModule():
    shutil.rmtree(registry, ignore_errors=True)


def register():
    subprocess.run([os.environ["REGSVR_PATH"], "--user", os.environ["ZAVLIB_PATH"]],
                   check=True, stdout=subprocess.DEVNULL)


def generator(simulator):
    """A generator object on the simulated bus `simulator` (empty: no device)."""
    os.environ["ZAV_SIMULATOR"] = simulator
    return zav.Generator()


def in_counting_order(data):
    """zavfirmware's verdict on `data`: a stretch of the counting stream, nothing lost,
    repeated or cut? (exit status 0 and no message when it is)."""
    checked = subprocess.run([os.environ["ZAVFIRMWARE_PATH"], "--check-counting"], input=data,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return checked.returncode, checked.stdout.decode()


class GeneratorTest(unittest.TestCase):
    def assertRaisesZav(self, code, text, call, *args):
        with self.assertRaises(zav.Error) as raised:
            call(*args)
        self.assertEqual(raised.exception.code, code)
        self.assertEqual(str(raised.exception), text)

    def test_device_id_and_scalars(self):
        g = generator("KTR7A0001")
        self.assertEqual(g.device_id, "KTR7A0001")
        ints = [g.rand_int32() for _ in range(1000)]
        self.assertTrue(all(-2**31 <= i < 2**31 for i in ints))
        self.assertTrue(any(i < 0 for i in ints) and any(i > 0 for i in ints))
        uniforms = [g.rand_uniform() for _ in range(1000)]
        self.assertTrue(all(0.0 <= u < 1.0 for u in uniforms))
        self.assertGreater(len(set(uniforms)), 990)
        normals = [g.rand_normal() for _ in range(1000)]
        self.assertTrue(any(n < -1.0 for n in normals) and any(n > 1.0 for n in normals))
        self.assertIsNone(g.clear())
        self.assertIsNone(g.reset())
        self.assertIsInstance(g.rand_int32(), int)

    def test_rand_bytes_keeps_the_stream_in_order(self):
        # Lengths of one read, of a generation's whole reads and of several reads with a
        # remainder, for a generation of 65536-byte and one of 8192-byte reads; the counting
        # stream shows a read lost, repeated or cut.
        for device in ("KTR7A0001:pattern=counting", "KTR3B0007:pattern=counting"):
            for n in (1, 8192, 65536, 150001):
                with self.subTest(device=device, n=n):
                    data = generator(device).rand_bytes(n)
                    self.assertIsInstance(data, bytes)
                    self.assertEqual(len(data), n)
                    self.assertEqual(in_counting_order(data)[0], 0, in_counting_order(data)[1])

    def test_runtime_info_and_diagnostics(self):
        g = generator("KTR7A0001")
        info = g.runtime_info()
        self.assertEqual(len(info), 17)
        self.assertTrue(all(isinstance(f, float) for f in info))
        # Reply lengths by command byte: long, block, short and none.
        for code, length in ((0x01, 1024), (0x10, 128), (0x60, 6), (0x61, 4), (0xF0, 0)):
            with self.subTest(code=hex(code)):
                reply = g.diagnostics(code)
                self.assertIsInstance(reply, bytes)
                self.assertEqual(len(reply), length)

    def test_failures_raise_the_librarys_code_and_message(self):
        cases = [
            ("KTR7A0001", 0x80044404, "ZAV read array size exceeds max size.",
             lambda g: g.rand_bytes(0)),
            ("KTR7A0001", 0x80044404, "ZAV read array size exceeds max size.",
             lambda g: g.rand_bytes(-5)),
            ("KTR1A0001", 0x80044407, "ZAV stats not supported with this device.",
             lambda g: g.runtime_info()),
            ("KTR3B0007", 0x80044408, "ZAV diagnostics not supported with this device.",
             lambda g: g.diagnostics(0x60)),
            ("KTR7A0001:unplug=300000", 0x80044402, "ZAV I/O error.",
             lambda g: g.rand_bytes(1000000)),
        ]
        for simulator, code, text, call in cases:
            with self.subTest(simulator=simulator, code=hex(code)):
                self.assertRaisesZav(code, text, call, generator(simulator))
        self.assertEqual(zav.ZAV_E_ARRAY_SIZE, 0x80044404)
        self.assertTrue(issubclass(zav.Error, Exception))

    def test_a_refused_length_does_not_disturb_the_next_call(self):
        g = generator("KTR7A0001")
        self.assertRaises(zav.Error, g.rand_bytes, 0)
        self.assertEqual(len(g.rand_bytes(16)), 16)

    def test_an_io_error_sticks_until_a_reset(self):
        g = generator("KTR7A0001:unplug=300000")
        self.assertRaises(zav.Error, g.rand_bytes, 1000000)
        for call in (g.rand_int32, g.clear, lambda: g.rand_bytes(10)):
            self.assertRaisesZav(0x80044402, "ZAV I/O error.", call)

    def test_without_a_device_every_operation_raises_not_found(self):
        # The object is created; its operations say that no device was found.
        g = generator("")
        for call in (lambda: g.device_id, g.rand_int32, g.rand_uniform, g.rand_normal,
                     lambda: g.rand_bytes(10), g.clear):
            self.assertRaisesZav(NOT_FOUND, NOT_FOUND_TEXT, call)

    def test_a_device_in_use_is_not_found(self):
        first = generator("KTR7A0001")
        self.assertEqual(first.device_id, "KTR7A0001")
        self.assertRaisesZav(NOT_FOUND, NOT_FOUND_TEXT, lambda: generator("KTR7A0001").device_id)
        del first
        self.assertEqual(generator("KTR7A0001").device_id, "KTR7A0001")

    def test_without_the_registration_creation_fails(self):
        os.remove(os.path.join(registry, "xdg", "zav", "registry.json"))
        try:
            self.assertRaisesZav(0x80040154, "the class is not registered: class "
                                 "{88BBA359-7AA1-45B0-BD1D-2A4E4C1D9F60} is not registered",
                                 generator, "KTR7A0001")
        finally:
            register()

    def test_other_threads_run_while_a_read_waits(self):
        # The read waits half a second for the paused stream, with the interpreter's lock
        # released: this thread polls many times meanwhile. Were the lock held, this thread
        # would run only once the read had returned, and poll once or twice.
        g = generator("KTR7A0001:pause=500/65536")
        started, done = threading.Event(), threading.Event()

        def read():
            started.set()
            g.rand_bytes(65536)
            done.set()

        reader = threading.Thread(target=read)
        reader.start()
        started.wait()
        polls = 0
        while not done.is_set():
            polls += 1
            time.sleep(0.001)
        reader.join()
        self.assertGreater(polls, 10)


class ReadmeTest(unittest.TestCase):
    def test_the_readmes_example_runs(self):
        with open(os.environ["README_PATH"], encoding="utf-8") as f:
            readme = f.read()
        start = readme.index("```python\n", readme.index("## The Python module `zav`")) + 10
        example = readme[start:readme.index("```", start)]
        self.assertEqual(example.count("\n"), 5)
        env = dict(os.environ, ZAV_SIMULATOR="KTR7A0001")
        run = subprocess.run([sys.executable, "-c", example], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith("KTR7A0001 "), lines[0])
        tested, p1, frozen = lines[1].split()
        self.assertEqual(tested, "33554432")
        self.assertAlmostEqual(float(p1), 0.5, delta=0.001)
        self.assertIn(frozen, ("False", "True"))


class StreamTestTest(unittest.TestCase):
    """zav.test gives the figures of zavtest --json for the same bytes."""

    def zavtest_json(self, data):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            out = subprocess.run([os.environ["ZAVTEST_PATH"], "--json", f.name],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return json.loads(out)

    def test_the_figures_are_zavtests(self):
        # Empty, less than one chunk, several chunks with a remainder (past the blocks of
        # every test), and constant bytes that freeze the meter and make figures undefined.
        good = generator("KTR7A0001:seed=7").rand_bytes(5 * 1048576 + 17)
        for name, data in (("empty", b""), ("short", good[:65535]), ("good", good),
                           ("constant", b"\xff" * 1048576)):
            with self.subTest(name):
                figures = zav.test(data)
                self.assertEqual(figures, self.zavtest_json(data))
        self.assertEqual(figures["bytes_tested"], 1048576)
        self.assertTrue(figures["meter"]["frozen"])

    def test_every_bytes_like_object_gives_the_same_figures(self):
        data = generator("KTR7A0001:seed=3").rand_bytes(3 * 65536 + 5)
        expected = zav.test(data[1:])
        self.assertEqual(expected["bytes_tested"], 3 * 65536)
        # A memoryview one byte in starts off the words' alignment.
        for other in (bytearray(data[1:]), memoryview(data)[1:], memoryview(bytearray(data))[1:]):
            with self.subTest(type(other).__name__):
                self.assertEqual(zav.test(other), expected)

    def test_what_is_not_bytes_like_is_refused(self):
        self.assertRaises(TypeError, zav.test, "text")
        self.assertRaises(TypeError, zav.test, [1, 2, 3])
        self.assertRaises(BufferError, zav.test, memoryview(bytes(1024))[::2])


if __name__ == "__main__":
    unittest.main()
