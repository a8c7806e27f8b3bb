"""The card's telnet console as a user reaches it: the real `telnet` client on a terminal of
its own, typed at and read with deadlines (page prompts answered with RETURN)."""
import os
import pty
import re
import select
import signal
import sys
import time

PROMPT = r"\n> $"
# A setting's command while another configurator holds the card's session: the console ends.
BUSY = "Another configuration method in use"
CONTINUE = "Press RETURN to continue:"
# The card's address in the tests' network namespaces.
CARD = "10.9.9.1"


def fail(text):
    sys.exit("FAIL: " + text)


class Telnet:
    """The telnet client on a terminal of its own, driven as a user types."""

    def __init__(self, deadline=30, host=CARD, source=None):
        self.where = (host, source)
        end = time.time() + deadline
        while True:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                bind = ["-b", source] if source is not None else []
                os.execvp("telnet", ["telnet", *bind, host, "23"])
            self.text = ""
            try:
                self.expect("QV Netvora", 10)
                return
            except SystemExit:
                self.close()
                if time.time() > end:
                    raise
                time.sleep(0.5)

    def read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError
        self.text += chunk.decode(errors="replace").replace("\r", "")

    def expect(self, pattern, deadline=20):
        """Waits for a regular expression in what the client printed, answering each page
        prompt with RETURN; returns what came before the match and consumes both (the match
        is kept in matched)."""
        end = time.time() + deadline
        while True:
            m = re.search(pattern, self.text)
            if m:
                before, self.matched = self.text[:m.start()], m.group(0)
                self.text = self.text[m.end():]
                return before
            if self.text.rstrip(" ").endswith(CONTINUE):
                self.text = self.text.rstrip(" ")[:-len(CONTINUE)]
                self.type("")
            if time.time() > end:
                fail("no %r from the console; it printed:\n%s" % (pattern, self.text))
            try:
                self.read(0.1)
            except EOFError:
                fail("the console closed before %r; it printed:\n%s" % (pattern, self.text))

    def type(self, line):
        os.write(self.fd, (line + "\r").encode())

    def command(self, line, deadline=20):
        """Types a line at the prompt; returns the answer up to the next prompt, without the
        echo of the line and without the page prompts."""
        self.type(line)
        out = self.expect(PROMPT, deadline)
        if out.startswith(line):
            out = out[len(line):]
        return out

    def change(self, line, deadline=60):
        """A setting's command on a console without a password, its answer as command()'s.
        While another configurator holds the card's session the card says so and ends the
        console: as a user does, it connects again and tries again."""
        end = time.time() + deadline
        while True:
            self.type(line)
            out = self.expect(BUSY + "|" + PROMPT)
            if self.matched != BUSY:
                return out[len(line):] if out.startswith(line) else out
            self.close()
            if time.time() > end:
                fail("%r still refused after %d s: another configuration method in use" % (line, deadline))
            self.__init__(30, *self.where)  # a new connection, whose start paces the tries
            self.expect(PROMPT)

    def answers(self, cases):
        """Types the line of each case, (line, text), and fails where the answer does not hold
        the case's text."""
        for line, want in cases:
            got = self.command(line)
            if want not in got:
                fail("%r answered %r, not %r" % (line, got, want))

    def leave(self, answer="n"):
        """Ends the session with "exit", the question whether to save answered; returns what the
        console printed until it closed."""
        self.type("exit")
        self.expect(re.escape("Save settings?"))
        self.type(answer)
        return self.closed()

    def closed(self, deadline=20):
        end = time.time() + deadline
        while time.time() < end:
            try:
                self.read(0.1)
            except EOFError:
                self.close()
                return self.text
        fail("the console stayed open; it printed:\n" + self.text)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def save_settings(host, settings):
    """Types the line commands into a console without a password and saves them; the first
    one the console refuses (and its answer), or None."""
    t = Telnet(host=host)
    t.expect("Password is not set")
    t.expect(PROMPT)
    for setting in settings:
        got = t.command(setting)
        if "Invalid" in got:
            t.close()
            return "%r: %r" % (setting, got)
    t.type("save")
    t.closed()
    return None
