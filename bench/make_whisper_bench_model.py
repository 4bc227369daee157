#!/usr/bin/env python3
"""Writes a whisper model of the published large-v3-turbo shapes with random
weights, in the speech library's own file format (F16 matrices, F32 vectors),
for the benchmarks: the library's quantiser then makes the q8_0 file the
catalogue ships. Compute time does not depend on the weight values. Whisper
always encodes a 30 s window, which is most of its time. The decoder does a
dictation's number of steps: its blocks' output projections are zero, so the
last layer norm sees the token and position embeddings only; each position's
embedding points along a direction of its own, the text token meant for that
position along the same one, and from TEXT_POSITIONS on end-of-text takes them
all. Decoding so gives distinct text tokens (no repeated run, no retry at higher
temperatures) and ends after about 16 of them, as a real model does on a few
seconds of speech.

    make_whisper_bench_model.py OUTPUT.bin

Never committed: made at benchmark time (about 1.6 GB before quantising).
"""
import struct
import sys

import numpy as np

from bench_model_file import write_tensor as write

N_VOCAB = 51866  # multilingual, as large-v3
N_AUDIO_CTX, N_TEXT_CTX = 1500, 448
N_STATE, N_HEAD = 1280, 20
N_AUDIO_LAYER, N_TEXT_LAYER = 32, 4
N_MELS, N_FFT_BINS = 128, 201
END_OF_TEXT = 50257
F16 = 1
# The prompt (start, language, task, no timestamps) and the text after it.
TEXT_POSITIONS = 20
FIRST_TEXT_TOKEN = 1000

rng = np.random.default_rng(11)


def matrix(*shape):
    fan_in = int(np.prod(shape[1:]))
    return (rng.standard_normal(shape, dtype=np.float32) / np.sqrt(fan_in)).astype(np.float16)




def block(out, prefix, cross, out_scale=1.0):
    for part in ["attn"] + (["cross_attn"] if cross else []):
        write(out, f"{prefix}.{part}_ln.weight", np.ones(N_STATE))
        write(out, f"{prefix}.{part}_ln.bias", np.zeros(N_STATE))
        write(out, f"{prefix}.{part}.query.weight", matrix(N_STATE, N_STATE))
        write(out, f"{prefix}.{part}.query.bias", np.zeros(N_STATE))
        write(out, f"{prefix}.{part}.key.weight", matrix(N_STATE, N_STATE))
        write(out, f"{prefix}.{part}.value.weight", matrix(N_STATE, N_STATE))
        write(out, f"{prefix}.{part}.value.bias", np.zeros(N_STATE))
        write(out, f"{prefix}.{part}.out.weight", matrix(N_STATE, N_STATE) * np.float16(out_scale))
        write(out, f"{prefix}.{part}.out.bias", np.zeros(N_STATE))
    write(out, f"{prefix}.mlp_ln.weight", np.ones(N_STATE))
    write(out, f"{prefix}.mlp_ln.bias", np.zeros(N_STATE))
    write(out, f"{prefix}.mlp.0.weight", matrix(4 * N_STATE, N_STATE))
    write(out, f"{prefix}.mlp.0.bias", np.zeros(4 * N_STATE))
    write(out, f"{prefix}.mlp.2.weight", matrix(N_STATE, 4 * N_STATE) * np.float16(out_scale))
    write(out, f"{prefix}.mlp.2.bias", np.zeros(N_STATE))


def main(path):
    with open(path, "wb") as out:
        out.write(struct.pack("I", 0x67676D6C))
        for value in (N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_CTX, N_STATE, N_HEAD,
                      N_TEXT_LAYER, N_MELS, F16):
            out.write(struct.pack("i", value))
        out.write(struct.pack("ii", N_MELS, N_FFT_BINS))
        np.abs(rng.standard_normal((N_MELS, N_FFT_BINS), dtype=np.float32) * 0.01).tofile(out)
        # The byte tokens; the library adds the special ones.
        tokens = [bytes([b]) for b in range(256)] + [b" w%d" % i for i in range(50257 - 256)]
        out.write(struct.pack("i", len(tokens)))
        for token in tokens:
            out.write(struct.pack("I", len(token)))
            out.write(token)

        write(out, "encoder.positional_embedding", rng.standard_normal((N_AUDIO_CTX, N_STATE), dtype=np.float32) * 0.02)
        write(out, "encoder.conv1.weight", matrix(N_STATE, N_MELS, 3))
        write(out, "encoder.conv1.bias", np.zeros((N_STATE, 1)))
        write(out, "encoder.conv2.weight", matrix(N_STATE, N_STATE, 3))
        write(out, "encoder.conv2.bias", np.zeros((N_STATE, 1)))
        write(out, "encoder.ln_post.weight", np.ones(N_STATE))
        write(out, "encoder.ln_post.bias", np.zeros(N_STATE))
        for i in range(N_AUDIO_LAYER):
            block(out, f"encoder.blocks.{i}", cross=False)

        # One unit direction per position (orthonormal columns).
        directions = np.linalg.qr(rng.standard_normal((N_STATE, N_TEXT_CTX), dtype=np.float32))[0].T
        write(out, "decoder.positional_embedding", directions * 10.0)
        embedding = matrix(N_VOCAB, N_STATE)
        for position in range(TEXT_POSITIONS):
            embedding[FIRST_TEXT_TOKEN + position] = directions[position].astype(np.float16)
        embedding[END_OF_TEXT] = directions[TEXT_POSITIONS:].sum(axis=0).astype(np.float16)
        write(out, "decoder.token_embedding.weight", embedding)
        write(out, "decoder.ln.weight", np.ones(N_STATE))
        write(out, "decoder.ln.bias", np.zeros(N_STATE))
        for i in range(N_TEXT_LAYER):
            block(out, f"decoder.blocks.{i}", cross=True, out_scale=0.0)

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_whisper_bench_model.py OUTPUT.bin")
    main(sys.argv[1])
