"""rsyslogd as the card's syslog server in an end-to-end test: imudp on an address of the
test's namespace, its state in the test's folder, each message written as one line."""
import os
import subprocess

# "raw": the message as the card sent it; "fields": priority, facility, severity, then the
# message.
TEMPLATES = {"raw": "%rawmsg%\\n", "fields": "%pri% %syslogfacility-text% %syslogseverity-text% %rawmsg%\\n"}


class Rsyslog:
    def __init__(self, folder, address, template="raw"):
        self.out = os.path.join(folder, "messages")
        conf = os.path.join(folder, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(f'''global(workDirectory="{folder}")
module(load="imudp")
input(type="imudp" address="{address}" port="514")
template(name="lines" type="string" string="{TEMPLATES[template]}")
*.* action(type="omfile" file="{self.out}" template="lines")
''')
        self.p = subprocess.Popen(["rsyslogd", "-n", "-f", conf, "-i", os.path.join(folder, "rsyslog.pid")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def lines(self):
        try:
            with open(self.out, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        self.p.terminate()
        self.p.wait()
