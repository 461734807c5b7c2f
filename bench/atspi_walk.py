#!/usr/bin/python3
"""Baseline for the desktop benchmark: a plain pyatspi walk of one window
reading what a snapshot reads of every node (role, name, description,
value, extents, children, states, actions). Prints the nodes walked and
the walk's milliseconds (interpreter start and imports left out). With
--web the walk starts at the window's first web document, found breadth
first (the one showing), as a snapshot of a browser window does.
Usage: atspi_walk.py PID [--web]"""
import sys
import time

import pyatspi


def walk(node, counter):
    counter[0] += 1
    node.getRole()
    node.name
    node.description
    node.getState()
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    try:
        node.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    try:
        node.queryValue().currentValue
    except NotImplementedError:
        pass
    try:
        action = node.queryAction()
        for i in range(action.nActions):
            action.getName(i)
    except NotImplementedError:
        pass
    for child in node:
        if child is not None:
            walk(child, counter)


def web_document(window):
    queue = [window]
    while queue:
        node = queue.pop(0)
        # The page of the tab in front: Firefox keeps the others, not showing.
        if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        queue.extend(child for child in node if child is not None)
    return window


pid = int(sys.argv[1])
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        counter = [0]
        start = time.perf_counter()
        walk(web_document(app[0]) if "--web" in sys.argv else app[0], counter)
        print(counter[0], (time.perf_counter() - start) * 1000)
        break
