"""A small extractor on python3's html.parser, the reference of the HTML form and link tests.

Reads JSON on stdin: a list of pages. Prints, per page, {"forms": [...], "links": [...]} with the
same rules as the library: a form start tag closes the open form and opens one (method raised,
"GET" by default; action; enctype lowered, urlencoded by default), input/select/textarea/button
inside a form are fields (type lowered, "text" or the tag's name when missing), a select takes
the values of the options that follow until another start tag or its end tag, and links are
href of a/area/link, src of img/script/iframe, action of form, when not empty.
"""
import json
import sys
from html.parser import HTMLParser

LINKS = {"a": "href", "area": "href", "link": "href", "img": "src", "script": "src", "iframe": "src",
         "form": "action"}


class Extractor(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms, self.links, self.cur, self.select = [], [], None, None

    def attr(self, attrs, name):
        for k, v in attrs:
            if k == name:
                return "" if v is None else v
        return None

    def handle_starttag(self, tag, attrs):
        src = LINKS.get(tag)
        if src:
            v = self.attr(attrs, src)
            if v:
                self.links.append(v)
        if tag == "form":
            self.close()
            method, enctype = self.attr(attrs, "method"), self.attr(attrs, "enctype")
            self.cur = {"method": "GET" if method is None else method.upper(),
                        "action": self.attr(attrs, "action") or "",
                        "enctype": ("application/x-www-form-urlencoded" if enctype is None else enctype).lower(),
                        "fields": []}
            return
        if self.cur is None:
            return
        if tag == "option":
            v = self.attr(attrs, "value")
            if self.select is not None and v is not None:
                self.select["options"].append(v)
            return
        self.select = None
        if tag in ("input", "select", "textarea", "button"):
            t = self.attr(attrs, "type")
            f = {"name": self.attr(attrs, "name") or "", "value": self.attr(attrs, "value") or "",
                 "type": t.lower() if t else ("text" if tag == "input" else tag),
                 "required": self.attr(attrs, "required") is not None, "options": []}
            self.cur["fields"].append(f)
            if tag == "select":
                self.select = f

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag == "form":
            self.close()
        elif tag == "select":
            self.select = None

    def close(self):
        if self.cur is not None:
            self.forms.append(self.cur)
        self.cur, self.select = None, None


out = []
for page in json.load(sys.stdin):
    e = Extractor()
    e.feed(page)
    e.close()
    out.append({"forms": e.forms, "links": e.links})
print(json.dumps(out))
