#!/usr/bin/python3
# A Qt 5 application the input-method tests type and paste into (KDE 5 applications are Qt 5). It speaks the
# line protocol of the Qt 6 target (TargetApp.cpp) as far as these tests use it, on stdout and stdin:
#   READY <X window id>      its text field has the keyboard focus
#   TEXT <base64>            the text changed
#   PREEDIT <base64>         the input method's unfinished composition changed
#   SET <base64>             replace the text
#   QUIT
import base64
import sys

from PyQt5.QtCore import QSocketNotifier, Qt
from PyQt5.QtGui import QTextCursor
from PyQt5.QtWidgets import QApplication, QPlainTextEdit


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Target(QPlainTextEdit):
    def __init__(self):
        super().__init__()
        self.ready = False
        self.preedit = ""
        self.setWindowTitle("Quorbell Qt 5 测试目标")
        self.resize(420, 200)
        self.textChanged.connect(self.report)

    def report(self):
        text = self.toPlainText()
        say("TEXT " + base64.b64encode(text.encode()).decode() if text else "TEXT")

    def inputMethodEvent(self, event):
        super().inputMethodEvent(event)
        if event.preeditString() != self.preedit:
            self.preedit = event.preeditString()
            say("PREEDIT " + base64.b64encode(self.preedit.encode()).decode() if self.preedit else "PREEDIT")

    def focusInEvent(self, event):
        super().focusInEvent(event)
        if not self.ready and self.window().isActiveWindow():
            self.ready = True
            say("READY %d" % int(self.window().winId()))


def main():
    app = QApplication(sys.argv)
    target = Target()
    commands = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)

    def command():
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return
        words = line.split()
        if not words:
            return
        if words[0] == "QUIT":
            app.quit()
        elif words[0] == "SET":
            target.setPlainText(base64.b64decode(words[1]).decode() if len(words) > 1 else "")
            target.moveCursor(QTextCursor.End)

    commands.activated.connect(command)
    target.show()
    target.activateWindow()
    target.setFocus(Qt.OtherFocusReason)
    sys.exit(app.exec_())


main()
