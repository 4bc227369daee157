#!/usr/bin/env python3
"""Writes a tiny parakeet model with the speech library's own test generator,
some of its header fields changed: files at the edges of what the library runs.

    make_tiny_parakeet_model.py GENERATOR OUTPUT [FIELD=VALUE ...]

FIELD is one of the generator's hyper-parameter names (n_audio_state,
n_conv_kernel, ...); every dependent size follows from it.
"""
import re
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_tiny_parakeet_model.py GENERATOR OUTPUT [FIELD=VALUE ...]")
    generator, output = sys.argv[1], sys.argv[2]
    with open(generator, encoding="utf-8") as source:
        text = source.read()
    for change in sys.argv[3:]:
        field, value = change.split("=", 1)
        text, count = re.subn(r"('%s':\s*)-?\d+" % re.escape(field), r"\g<1>%d" % int(value), text)
        if count != 1:
            sys.exit(f"make_tiny_parakeet_model.py: the generator has no single field {field}")
    namespace = {"__name__": "tiny_parakeet_generator"}
    exec(compile(text, generator, "exec"), namespace)
    namespace["generate"](output)


if __name__ == "__main__":
    main()
