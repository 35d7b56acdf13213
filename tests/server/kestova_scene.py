"""The scripted server's registry: message handlers and the hooks of scene modules.

A scene module is a file tests/server/scene_<topic>.py that the server imports at start-up (in
name order). It registers what it needs from here, without editing the server itself:

    from kestova_scene import handles, arguments, after_login, in_world

    @arguments
    def add(parser):                       # its own switches, read from session.opts
        parser.add_argument('--inventory', choices=['none', 'starter'], default='none')

    @after_login
    def send_bag(session):                 # runs once MSG_LOGIN_ACK is sent
        if session.opts.inventory == 'starter':
            session.send('MSG_INVENTORY_FULL', [...])

    @in_world
    def send_vitals(session):              # runs once, after the answer to the first chunk request:
        ...                                # the client has entered the world and has its entity

    @handles('MSG_EQUIP_ITEM')             # answers a client request; ints[0] type, ints[1] seq
    def on_equip(session, ints, dbls, strs):
        ...

    @on_message
    def watch(session, type_, ints, dbls, strs):  # sees every client message before its handler
        ...                                        # (a misbehaviour that counts them, say)

Every client message is logged by the server whether or not a handler answers it. A message name
has one handler: a second registration for the same name is an error at start-up.
"""
import importlib
import os

from kestova_msgtypes import BY_NAME

HANDLERS = {}
ARGUMENT_HOOKS = []
LOGIN_HOOKS = []
WORLD_HOOKS = []
MESSAGE_HOOKS = []


def handles(name):
    def register(fn):
        type_ = BY_NAME[name]
        if type_ in HANDLERS:
            raise RuntimeError('%s already has a handler (%s)' % (name, HANDLERS[type_].__module__))
        HANDLERS[type_] = fn
        return fn
    return register


def arguments(fn):
    ARGUMENT_HOOKS.append(fn)
    return fn


def after_login(fn):
    LOGIN_HOOKS.append(fn)
    return fn


def in_world(fn):
    WORLD_HOOKS.append(fn)
    return fn


def on_message(fn):
    MESSAGE_HOOKS.append(fn)
    return fn


def entered_world(session):
    """Runs the world hooks once per session; the server calls it after answering a chunk request."""
    if not getattr(session, 'world_hooks_run', False):
        session.world_hooks_run = True
        for hook in WORLD_HOOKS:
            hook(session)


def world_of(session):
    """The session's living world (scene_world), or None: other scenes answer through it when it runs."""
    return getattr(session, 'world', None)


def load_scenes(folder):
    """Imports every scene_*.py of the folder, in name order."""
    for name in sorted(os.listdir(folder)):
        if name.startswith('scene_') and name.endswith('.py'):
            importlib.import_module(name[:-3])
