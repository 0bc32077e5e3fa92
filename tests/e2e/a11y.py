"""The program as assistive technology sees it: its windows and controls found by
role and name through the accessibility tree (AT-SPI), and the texts a language
table gives them.

The program must run on the same session bus as this process (dbus-run-session)
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; the browser's pages appear in the tree
when it runs with QTWEBENGINE_CHROMIUM_FLAGS=--force-renderer-accessibility.
"""

import codecs
import os
import re
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from desktop import StepFailed, wait_for  # noqa: E402

# Roles of controls a user works with; each must tell its name.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text",
    "entry", "password text", "list", "list item", "page tab", "spin button", "slider",
    "menu item", "check menu item", "radio menu item", "link",
}


# What Qt and the browser call the same kind of control.
ROLE_KINDS = {
    "text": {"text", "entry", "password text"},
    "entry": {"text", "entry", "password text"},
    "dialog": {"dialog", "file chooser", "alert"},
}


class Node:
    """One object of the tree; reads are live (nothing is cached)."""

    def __init__(self, acc):
        self.acc = acc

    def __eq__(self, other):
        return isinstance(other, Node) and self.acc == other.acc

    def __hash__(self):
        return hash(self.acc)

    def __repr__(self):
        return "<%s %r>" % (self.role, self.name)

    def _call(self, fn, default):
        try:
            return fn()
        except Exception:  # noqa: BLE001 - an object that went away mid-read
            return default

    @property
    def role(self):
        return self._call(lambda: self.acc.get_role_name(), "")

    @property
    def name(self):
        return self._call(lambda: self.acc.get_name() or "", "")

    @property
    def description(self):
        return self._call(lambda: self.acc.get_description() or "", "")

    def states(self):
        s = self._call(lambda: self.acc.get_state_set(), None)
        return s

    def has(self, state):
        s = self.states()
        return bool(s and s.contains(state))

    @property
    def showing(self):
        return self.has(Atspi.StateType.SHOWING)

    @property
    def focused(self):
        return self.has(Atspi.StateType.FOCUSED)

    @property
    def selected(self):
        return self.has(Atspi.StateType.SELECTED)

    @property
    def enabled(self):
        return self.has(Atspi.StateType.ENABLED)

    @property
    def focusable(self):
        return self.has(Atspi.StateType.FOCUSABLE)

    def children(self):
        n = self._call(lambda: self.acc.get_child_count(), 0)
        out = []
        for i in range(n):
            c = self._call(lambda: self.acc.get_child_at_index(i), None)
            if c is not None:
                out.append(Node(c))
        return out

    def walk(self, max_depth=40, skip_roles=(), shown_only=False):
        """This node and everything below it, depth first, in order; below an
        object of one of skip_roles (or, with shown_only, one not shown: a page
        of another step) nothing is visited."""
        stack = [(self, 0)]
        while stack:
            node, depth = stack.pop()
            if skip_roles and node.role in skip_roles:
                continue
            if shown_only and depth > 0 and not node.showing:
                continue
            yield node
            if depth < max_depth:
                stack.extend((c, depth + 1) for c in reversed(node.children()))

    def find_all(self, role=None, name=None, showing=True):
        """Nodes below with the role (one, or a set) and name (a string or a
        compiled pattern)."""
        roles = ROLE_KINDS.get(role, {role}) if isinstance(role, str) else role
        out = []
        for n in self.walk(shown_only=showing):
            if roles is not None and n.role not in roles:
                continue
            if name is not None and not _matches(name, n.name):
                continue
            if showing and not n.showing:
                continue
            out.append(n)
        return out

    def find(self, role=None, name=None, timeout=20.0, showing=True):
        what = "%s named %r" % (role or "a control", getattr(name, "pattern", name))
        return wait_for(what, lambda: (self.find_all(role, name, showing) or [None])[0],
                        timeout)

    def text(self):
        t = self._call(lambda: self.acc.get_text_iface(), None)
        if t is None:
            return ""
        return self._call(lambda: t.get_text(0, t.get_character_count()), "")

    def actions(self):
        a = self._call(lambda: self.acc.get_action_iface(), None)
        if a is None:
            return []
        return [self._call(lambda: a.get_action_name(i), "") for i in range(a.get_n_actions())]

    def act(self, *names):
        """Carries out the first of the named actions the object offers."""
        a = self.acc.get_action_iface()
        offered = self.actions()
        for want in names:
            for i, got in enumerate(offered):
                if got.lower() == want.lower():
                    a.do_action(i)
                    return
        raise StepFailed("%r offers none of %s, only %s" % (self, names, offered))

    def press(self):
        self.act("Press", "Toggle", "click", "jump", "activate")

    def grab_focus(self):
        c = self.acc.get_component_iface()
        if c is None or not c.grab_focus():
            raise StepFailed("%r does not take the focus" % self)

    def extents(self):
        c = self.acc.get_component_iface()
        r = c.get_extents(Atspi.CoordType.SCREEN)
        return r.x, r.y, r.width, r.height

    def process_id(self):
        return self._call(lambda: self.acc.get_process_id(), -1)


def _matches(want, got):
    if hasattr(want, "search"):
        return bool(want.search(got))
    return want == got


class Tree:
    """The accessibility tree of one process."""

    def __init__(self, pid):
        self.pid = pid
        self._app = None

    def app(self, timeout=60.0):
        def found():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        # Read every state and name live: the program does not
                        # announce every change (a list item losing the focus).
                        app.set_cache_mask(Atspi.Cache.NONE)
                        app.clear_cache()
                        return Node(app)
                except Exception:  # noqa: BLE001
                    pass
            return None
        return wait_for("the program in the accessibility tree", found, timeout)

    def desktop_apps(self):
        """What the desktop lists: (pid, name, windows) of each application,
        for the report of a program that does not show up."""
        out = []
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                out.append((app.get_process_id(), app.get_name(),
                            [(c.name, c.role, c.showing) for c in Node(app).children()]))
            except Exception as e:  # noqa: BLE001 - a report, whatever state the app is in
                out.append(("?", str(e), []))
        return out

    def windows(self):
        """The program's shown top-level windows; none while it has not yet
        joined the tree."""
        if self._app is None:
            try:
                self._app = self.app(0)
            except StepFailed:
                return []
        return [w for w in self._app.children() if w.showing]

    def window(self, name, timeout=30.0, role=None):
        """A shown top-level window whose title is (or matches) name."""
        def found():
            for w in self.windows():
                if _matches(name, w.name) and (role is None or w.role == role):
                    return w
            return None
        return wait_for("a window named %r" % getattr(name, "pattern", name), found, timeout)

    def window_gone(self, window, timeout=30.0):
        wait_for("%r to close" % window, lambda: window not in self.windows(), timeout)

    def focused(self):
        """The innermost object with the keyboard focus (a list's focused item
        rather than the list)."""
        last = None
        for w in self.windows():
            if not w.has(Atspi.StateType.ACTIVE):
                continue
            for n in w.walk():
                if n.focused and n.role not in ("frame", "dialog", "window", "alert"):
                    last = n
        return last


def dump(tree, limit=400):
    """The shown windows' objects as indented lines (role, name, states), for
    the report of a failed run."""
    lines = []

    def rec(node, depth):
        if len(lines) >= limit:
            return
        flags = "".join(c for c, on in (("F", node.focused), ("S", node.selected)) if on)
        lines.append("%s%s %r %s" % ("  " * depth, node.role, node.name[:60], flags))
        for c in node.children():
            if c.showing:
                rec(c, depth + 1)
    try:
        for w in tree.windows():
            rec(w, 0)
    except Exception as e:  # noqa: BLE001 - a report, whatever state the program is in
        lines.append("(tree not read: %s)" % e)
    return "\n".join(lines)


def unnamed_controls(window):
    """Controls a user can reach in the window (shown, enabled, focusable) that
    tell no accessible name. Web pages are the site's own, and left out."""
    bad = []
    for n in window.walk(skip_roles=("document web",), shown_only=True):
        if n.role not in CONTROL_ROLES or not n.showing or not n.enabled:
            continue
        if not (n.focusable or n.role == "list item"):
            continue
        if not n.name.strip():
            bad.append("%s in %r (%s)" % (n.role, window.name, n.description))
    return bad


# ---------------------------------------------------------------- language tables

def read_table(path):
    """A language table: {section: {key: value}} with the first entry winning,
    letter case of sections and keys ignored, "<BR>" and "<SP>" decoded."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(codecs.BOM_UTF8):
        text = raw[3:].decode("utf-8")
    elif raw.startswith(codecs.BOM_UTF16_LE) or raw.startswith(codecs.BOM_UTF16_BE):
        text = raw.decode("utf-16")
    else:
        text = raw.decode("iso-8859-1")
    table, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            section = table.setdefault(line[1:-1].strip().lower(), {})
            continue
        if section is None or "=" not in line:
            continue
        key, _, value = line.partition("=")
        value = re.sub("(?i)<br>", "\r\n", value.strip())
        value = re.sub("(?i)<sp>", " ", value)
        section.setdefault(key.strip().lower(), value)
    return table


class Texts:
    """What the program shows in a language: the language's table, then the
    built-in English one."""

    def __init__(self, builtin_path, language_path=None):
        self.tables = []
        if language_path:
            self.tables.append(read_table(language_path))
        self.tables.append(read_table(builtin_path))
        self.app_name = self.raw("AppRes", "AppName")

    def raw(self, section, key):
        for t in self.tables:
            v = t.get(section.lower(), {}).get(key.lower())
            if v:
                return v.replace("{AppName}", getattr(self, "app_name", "") or "")
        raise StepFailed("no text %s/%s" % (section, key))

    def caption(self, section, key):
        """The text as a control shows (and names) it: without its '&' marks."""
        return re.sub("&(.)", r"\1", self.raw(section, key))

    def accelerator(self, section, key):
        """The letter after '&' (for Alt+letter), lower case."""
        m = re.search("&([^&])", self.raw(section, key))
        if not m:
            raise StepFailed("no accelerator in %s/%s" % (section, key))
        return m.group(1).lower()

    def app(self, key, args=()):
        """The program's text, its {1}, {2}... filled with args."""
        text = self.caption("AppRes", key)
        for i, arg in enumerate(args, 1):
            text = text.replace("{%d}" % i, arg)
        return text
