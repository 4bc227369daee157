#!/usr/bin/env python3
"""Writes a tiny whisper model file with random weights in whisper.cpp's format.

Its text is meaningless; it exists so that tests can run the speech library's
whole path (load, session, run) in a fraction of a second. Weights are f16 like a
real model's (the encoder takes no all-f32 file), the vocabulary is the printable
ASCII characters, the space among them, and the library adds the special tokens.

--f32 writes every weight as f32 (ftype 0), --text-ctx N sets the decoder's
context (448 by default): files at the edges of what the library runs.

With --tie the decoder's output no longer depends on its input: its final
layer norm passes only its bias, so every step sees the same scores. Two text
tokens ("a" and "b") tie for the best score, a thousand others and end-of-text
trail behind. Greedy decoding then repeats "a" for ever, while sampling at a
higher temperature mixes the two and ends.

    make_tiny_whisper_model.py OUTPUT [--multilingual] [--tie] [--f32] [--text-ctx N]
"""
import argparse
import struct

import numpy as np

F32 = 0
F16 = 1


def write_tensor(out, name, data, ttype):
    data = data.astype(np.float16 if ttype == F16 else np.float32)
    encoded = name.encode("utf-8")
    out.write(struct.pack("iii", data.ndim, len(encoded), ttype))
    for dim in reversed(data.shape):  # ggml lists the innermost dimension first
        out.write(struct.pack("i", dim))
    out.write(encoded)
    data.tofile(out)


def tie_embedding(embedding, hidden, eot):
    """Rows whose scores against the constant `hidden` give the tie described above."""
    def scoring(score):
        return hidden * (score / hidden.dot(hidden))

    embedding[:] = 0.0
    embedding[100:1100] = scoring(25.0)  # the trailing crowd
    embedding[eot] = scoring(29.0)
    for token in "ab":
        embedding[ord(token) - 32] = scoring(30.0)


def generate(path, multilingual, tie=False, f32=False, text_ctx=448):
    rng = np.random.default_rng(7)
    wtype = F32 if f32 else F16
    # English-only models have 51864 tokens; multilingual ones at least one more.
    n_vocab = 51865 if multilingual else 51864
    n_audio_ctx, n_text_ctx = 1500, text_ctx
    n_state, n_head, n_layer, n_mels = 16, 2, 1, 80
    n_fft_bins = 201

    def weights(*shape):
        return rng.standard_normal(shape) * 0.05

    def block(out, prefix, cross):
        parts = ["attn"] + (["cross_attn"] if cross else [])
        for part in parts:
            write_tensor(out, f"{prefix}.{part}_ln.weight", np.ones(n_state), F32)
            write_tensor(out, f"{prefix}.{part}_ln.bias", np.zeros(n_state), F32)
            write_tensor(out, f"{prefix}.{part}.query.weight", weights(n_state, n_state), wtype)
            write_tensor(out, f"{prefix}.{part}.query.bias", np.zeros(n_state), F32)
            write_tensor(out, f"{prefix}.{part}.key.weight", weights(n_state, n_state), wtype)
            write_tensor(out, f"{prefix}.{part}.value.weight", weights(n_state, n_state), wtype)
            write_tensor(out, f"{prefix}.{part}.value.bias", np.zeros(n_state), F32)
            write_tensor(out, f"{prefix}.{part}.out.weight", weights(n_state, n_state), wtype)
            write_tensor(out, f"{prefix}.{part}.out.bias", np.zeros(n_state), F32)
        write_tensor(out, f"{prefix}.mlp_ln.weight", np.ones(n_state), F32)
        write_tensor(out, f"{prefix}.mlp_ln.bias", np.zeros(n_state), F32)
        write_tensor(out, f"{prefix}.mlp.0.weight", weights(4 * n_state, n_state), wtype)
        write_tensor(out, f"{prefix}.mlp.0.bias", np.zeros(4 * n_state), F32)
        write_tensor(out, f"{prefix}.mlp.2.weight", weights(n_state, 4 * n_state), wtype)
        write_tensor(out, f"{prefix}.mlp.2.bias", np.zeros(n_state), F32)

    with open(path, "wb") as out:
        out.write(struct.pack("I", 0x67676D6C))
        for value in (n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state, n_head, n_layer, n_mels, wtype):
            out.write(struct.pack("i", value))

        out.write(struct.pack("ii", n_mels, n_fft_bins))
        np.abs(rng.standard_normal((n_mels, n_fft_bins)) * 0.01).astype(np.float32).tofile(out)

        tokens = [chr(c) for c in range(32, 127)]
        out.write(struct.pack("i", len(tokens)))
        for token in tokens:
            encoded = token.encode("utf-8")
            out.write(struct.pack("I", len(encoded)))
            out.write(encoded)

        write_tensor(out, "encoder.positional_embedding", weights(n_audio_ctx, n_state), F32)
        write_tensor(out, "encoder.conv1.weight", weights(n_state, n_mels, 3), wtype)
        write_tensor(out, "encoder.conv1.bias", np.zeros((n_state, 1)), F32)
        write_tensor(out, "encoder.conv2.weight", weights(n_state, n_state, 3), wtype)
        write_tensor(out, "encoder.conv2.bias", np.zeros((n_state, 1)), F32)
        write_tensor(out, "encoder.ln_post.weight", np.ones(n_state), F32)
        write_tensor(out, "encoder.ln_post.bias", np.zeros(n_state), F32)
        for i in range(n_layer):
            block(out, f"encoder.blocks.{i}", cross=False)

        write_tensor(out, "decoder.positional_embedding", weights(n_text_ctx, n_state), F32)
        embedding = weights(n_vocab, n_state)
        ln_weight, ln_bias = np.ones(n_state), np.zeros(n_state)
        if tie:
            hidden = np.ones(n_state)
            ln_weight, ln_bias = np.zeros(n_state), hidden
            # End-of-text of English-only and multilingual vocabularies.
            tie_embedding(embedding, hidden, 50257 if multilingual else 50256)
        write_tensor(out, "decoder.token_embedding.weight", embedding, wtype)
        write_tensor(out, "decoder.ln.weight", ln_weight, F32)
        write_tensor(out, "decoder.ln.bias", ln_bias, F32)
        for i in range(n_layer):
            block(out, f"decoder.blocks.{i}", cross=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--multilingual", action="store_true")
    parser.add_argument("--tie", action="store_true")
    parser.add_argument("--f32", action="store_true")
    parser.add_argument("--text-ctx", type=int, default=448)
    args = parser.parse_args()
    generate(args.output, args.multilingual, args.tie, args.f32, args.text_ctx)
