"""The locale keys the client looks up, with the English text its code gives each, and the keys the
scripted server (tests/server/) sends. The asset package's generator takes the client's English
from here, so that the package and the code never tell two English texts apart; the locale check
(tests/build_checks/locale_coverage.py) lists both sets against the package.

Keys are read from the sources as the compiler sees their string literals (comments skipped,
adjacent literals joined, escapes decoded): a literal key followed by a literal is a key and its
English text (`loc_get_or("ui.x", "X")`, `loc_format(out, n, "ui.x", "X", ...)`, table rows
`{"ui.x", "X"}`). The few families built at run time (the help table's slugs, the trainer shops'
"ui.<module>.<item>", the moderation window's item types) are read from their own tables below. A
key-like literal that fits none of these ways is reported (`unknown`), so that a new way of
building keys fails the check instead of passing unseen. Standard library only."""
import ast
import glob
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
KEY = re.compile(r'^(?:ui|zone)\.[A-Za-z0-9_.\-]+$')
KEY_PREFIX = re.compile(r'^(?:ui|zone)\.')
# Keys whose English text the code holds in a variable or a macro, not in the literal after them.
ENGLISH_ELSEWHERE = {
    'ui.main.window_title': 'Kestova Client',        # CLIENT_WINDOW_TITLE_DEFAULT
    'ui.mod_ui.hint_edit_stat': 'value \u2014 blank sets 0',  # one hint for the six stat fields
}
TRAINER_MODULES = ('spell_shop_ui', 'skill_shop_ui')
# Key patterns filled with a definition's id: optional, a definition keeps its own text without one.
DEFINITION_PATTERNS = ('zone.%s.name',)
HELP_KINDS = ('page', 'desc', 'category', 'action')


# ---------------------------------------------------------------------------------------------
# C++ string literals

_ESCAPES = {'n': b'\n', 't': b'\t', 'r': b'\r', '"': b'"', "'": b"'", '\\': b'\\', '?': b'?', 'a': b'\a',
            'b': b'\b', 'f': b'\f', 'v': b'\v'}


def _decode(body):
    out, i = bytearray(), 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        n = body[i + 1]
        if n in 'uU':
            width = 4 if n == 'u' else 8
            out += chr(int(body[i + 2:i + 2 + width], 16)).encode('utf-8')
            i += 2 + width
        elif n == 'x':
            j = i + 2
            while j < len(body) and body[j] in '0123456789abcdefABCDEF':
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif n in '01234567':
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in '01234567':
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        else:
            out += _ESCAPES[n]
            i += 2
    return out.decode('utf-8')


def tokens(source):
    """The source as a list of tokens: ('s', text) for a string literal (adjacent ones joined),
    ('p', char) for punctuation, ('w', word) for identifiers and numbers. Comments, character
    literals and preprocessor lines' ends are handled the way the compiler reads them."""
    out, i, n = [], 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith('//', i):
            i = source.find('\n', i)
            i = n if i < 0 else i
        elif source.startswith('/*', i):
            j = source.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif c == '"' or (c in 'uUL' and source[i + 1:i + 2] == '"') or source.startswith('u8"', i):
            i = source.index('"', i)
            j = i + 1
            while source[j] != '"':
                j += 2 if source[j] == '\\' else 1
            text = _decode(source[i + 1:j])
            if out and out[-1][0] == 's':
                out[-1] = ('s', out[-1][1] + text)
            else:
                out.append(('s', text))
            i = j + 1
        elif source.startswith('R"', i):
            d = source.index('(', i)
            end = ')' + source[i + 2:d] + '"'
            j = source.index(end, d)
            out.append(('s', source[d + 1:j]))
            i = j + len(end)
        elif c == "'":
            j = i + 1
            while source[j] != "'":
                j += 2 if source[j] == '\\' else 1
            out.append(('w', source[i:j + 1]))
            i = j + 1
        elif c.isalnum() or c == '_':
            j = i
            while j < n and (source[j].isalnum() or source[j] in '_.'):
                j += 1
            out.append(('w', source[i:j]))
            i = j
        elif c.isspace():
            i += 1
        else:
            out.append(('p', c))
            i += 1
    return out


def _sources(*patterns):
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(ROOT, pattern), recursive=True)):
            with open(path, encoding='utf-8') as f:
                yield os.path.relpath(path, ROOT), f.read()


# ---------------------------------------------------------------------------------------------
# The client

def help_slug(text):
    """The help table's key slug of an English text (the client's help_ui_slug)."""
    out, gap = [], False
    for ch in (text or '').encode('utf-8'):
        c = chr(ch).lower() if 65 <= ch <= 90 else chr(ch)
        if ('a' <= c <= 'z') or ('0' <= c <= '9'):
            if gap:
                if len(out) >= 95:
                    break
                out.append('_')
                gap = False
            if len(out) >= 95:
                break
            out.append(c)
        else:
            gap = bool(out)
    slug = ''.join(out).rstrip('_')
    return slug or 'empty'


def _help_keys(source):
    """The keys of the help table (help_ui_pages.cpp): rows {"key", "action"} or {"key", "action",
    SC_BINDING}, categories {"Name", kRows, count} and pages {"Title", description or nullptr,
    kCategories, count}."""
    keys = {}
    toks = tokens(source) + [('p', '')] * 2
    for i in range(len(toks) - 7):
        if toks[i] != ('p', '{') or toks[i + 1][0] != 's' or toks[i + 2] != ('p', ','):
            continue
        first, second, after = toks[i + 1][1], toks[i + 3], toks[i + 4]
        bound_row = after == ('p', ',') and toks[i + 5][0] == 'w' and toks[i + 6] == ('p', '}')
        if second[0] == 's' and (after == ('p', '}') or bound_row):
            found = [('action', second[1])]
        elif (second[0] == 's' or second == ('w', 'nullptr')) and after == ('p', ','):
            found = [('page', first)] + ([('desc', second[1])] if second[0] == 's' else [])
        elif second[0] == 'w':
            found = [('category', first)]
        else:
            continue
        for kind, text in found:
            keys['ui.help_ui.%s.%s' % (kind, help_slug(text))] = text
    return keys


def _trainer_kinds():
    """Per trainer shop (spell_shop_ui.cpp, skill_shop_ui.cpp): its module, the English of the
    texts its table holds, and whether its rows carry the passive mark."""
    kinds = {}
    for _, source in _sources('client/*_shop_ui.cpp'):
        toks = tokens(source)
        for i, tok in enumerate(toks):
            if tok != ('w', 'kind') or toks[i + 1] != ('p', '=') or toks[i + 2] != ('p', '{'):
                continue
            body = []
            for t in toks[i + 3:]:
                if t == ('p', '}'):
                    break
                body.append(t)
            texts = [t[1] for t in body if t[0] == 's']
            if len(texts) == 8 and texts[0] in TRAINER_MODULES:
                kinds[texts[0]] = ({'header_available': texts[4], 'tip_list': texts[5], 'placeholder': texts[6],
                                    'tip_buy': texts[7]}, ('w', 'true') in body)
    return kinds


def _trainer_keys(source):
    """Keys "ui.<module>.<item>" of the trainer shops' template: text(k, "item", english) and
    key(k, "item").c_str(), english, for each shop. An item written twice (with and without the
    passive mark, in that order) takes the form of its shop."""
    items = {}
    toks = tokens(source)
    for i in range(len(toks) - 6):
        if toks[i][0] == 'w' and toks[i][1] in ('text', 'key') and toks[i + 1] == ('p', '(') and \
                toks[i + 2] == ('w', 'k') and toks[i + 3] == ('p', ',') and toks[i + 4][0] == 's':
            j = i + 5
            if toks[i][1] == 'key':
                while toks[j] != ('p', ','):
                    j += 1
            if toks[j] == ('p', ',') and toks[j + 1][0] == 's':
                items.setdefault(toks[i + 4][1], []).append(toks[j + 1][1])
            else:
                items.setdefault(toks[i + 4][1], [])
    keys = {}
    for module, (table, passive) in _trainer_kinds().items():
        for item, forms in items.items():
            english = forms[0 if passive else -1] if forms else table.get(item)
            keys['ui.%s.%s' % (module, item)] = english
    return keys


def _item_type_keys(source):
    m = re.search(r'kWords\[[^\]]*\]\s*=\s*\{([^}]*)\}', source)
    words = ast.literal_eval('[' + m.group(1) + ']') if m else []
    return {'ui.mod_ui.item_type_%s' % w: w for w in words}


def client_keys():
    """(keys, unknown): keys maps every key the client looks up to its English text (None when the
    code holds it elsewhere); unknown lists (file, literal) of key-like literals read no way."""
    keys, unknown = {}, []

    def add(key, english):
        if keys.get(key) is None:
            keys[key] = english

    for path, source in _sources('client/**/*.cpp', 'client/**/*.h', 'shared/*.cpp', 'shared/*.h'):
        toks = tokens(source)
        if path.endswith('help_ui_pages.cpp'):
            for k, v in _help_keys(source).items():
                add(k, v)
        if path.endswith('trainer_shop.h'):
            for k, v in _trainer_keys(source).items():
                add(k, v)
        if 'ui.mod_ui.item_type_%s' in source:
            for k, v in _item_type_keys(source).items():
                add(k, v)
        for i, (kind, text) in enumerate(toks):
            if kind != 's' or not KEY_PREFIX.match(text):
                continue
            if KEY.match(text) and not text.endswith(('.', '_')):
                if toks[i + 1] == ('p', ',') and toks[i + 2][0] == 's':
                    add(text, toks[i + 2][1])
                elif text in ENGLISH_ELSEWHERE:
                    add(text, ENGLISH_ELSEWHERE[text])
                else:
                    unknown.append((path, text))
            elif text not in ('ui.help_ui.%s.%s', 'ui.mod_ui.item_type_%s', 'ui.') + DEFINITION_PATTERNS:
                unknown.append((path, text))
    return keys, unknown


# ---------------------------------------------------------------------------------------------
# The scripted server

# Keys the server builds from a pattern, with the words it fills in: listed here, or the values of
# a dict the module that holds the pattern assigns to the name given.
SERVER_PATTERNS = {
    'ui.mod.%s_done': 'RESULT_KEYS',
    'ui.npc.tom_': ('work', 'news', 'ask_work', 'ask_news', 'greeting', 'bye'),
}


def _module_dict(tree, name):
    """The values of the dict literal the module assigns to name ({} when it assigns none)."""
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == name for t in node.targets):
            return ast.literal_eval(node.value)
    return {}


def server_keys():
    """(keys, unknown): the keys in the scripted server's string literals (a set), and the
    key-like literals that are neither a key nor a pattern of SERVER_PATTERNS."""
    keys, unknown = set(), []
    for path, source in _sources('tests/server/*.py'):
        tree = ast.parse(source)
        for node in ast.walk(tree):
            if not (isinstance(node, ast.Constant) and isinstance(node.value, str)):
                continue
            text = node.value
            if text in SERVER_PATTERNS:
                words = SERVER_PATTERNS[text]
                if isinstance(words, str):
                    words = _module_dict(tree, words).values()
                    if not words:
                        unknown.append((path, text))
                for word in words:
                    keys.add(text % word if '%s' in text else text + word)
            elif KEY.match(text) and not text.endswith(('.', '_')):
                keys.add(text)
            elif KEY_PREFIX.match(text) and ' ' not in text:
                unknown.append((path, text))
    return keys, unknown
