"""python3-hpack as the peer of the HPACK tests (Debian's python3-hpack, so run by /usr/bin/python3).

decode: stdin {"table_size": N, "blocks": [hex, ...]} -> [[[name_hex, value_hex], ...], ...], the
        blocks decoded in order by one decoder.
encode: stdin {"huffman": bool, "lists": [[[name_hex, value_hex], ...], ...]} -> [hex, ...], the
        lists encoded in order by one encoder (it indexes into its dynamic table as it likes).
"""
import json
import sys

import hpack


def main():
    req = json.load(sys.stdin)
    if sys.argv[1] == "decode":
        dec = hpack.Decoder()
        dec.header_table_size = req.get("table_size", 4096)
        out = []
        for block in req["blocks"]:
            out.append([[n.hex(), v.hex()] for n, v in dec.decode(bytes.fromhex(block), raw=True)])
    else:
        enc = hpack.Encoder()
        out = []
        for lst in req["lists"]:
            headers = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in lst]
            out.append(enc.encode(headers, huffman=req["huffman"]).hex())
    json.dump(out, sys.stdout)


main()
