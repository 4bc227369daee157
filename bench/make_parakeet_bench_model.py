#!/usr/bin/env python3
"""Writes a Parakeet TDT model of the published 0.6B shapes with random weights,
in the speech library's own file format (F16 matrices, F32 vectors), for the
benchmarks: the library's quantiser then makes the q8_0 file the catalogue ships.
Compute time does not depend on the weight values, but the number of decoding
steps does: the joint network's bias always picks a text token and a duration
of two frames, so a 5 s take decodes about thirty tokens, as speech would.

    make_parakeet_bench_model.py OUTPUT.bin

Never committed: made at benchmark time (about 1.3 GB before quantising).
"""
import struct
import sys

import numpy as np

from bench_model_file import write_tensor as write

SHAPES = {
    "n_vocab": 8192,
    "n_audio_ctx": 5000,
    "n_audio_state": 1024,
    "n_audio_head": 8,
    "n_audio_layer": 24,
    "n_mels": 128,
    "ftype": 1,  # F16
    "n_fft": 512,
    "subsampling_factor": 8,
    "n_subsampling_channels": 256,
    "n_conv_kernel": 9,
    "n_pred_dim": 640,
    "n_pred_layers": 2,
    "n_tdt_durations": 5,
    "n_max_tokens": 10,
}
DURATIONS = [0, 1, 2, 3, 4]
WINDOW = 400
CHOSEN_DURATION = 2

rng = np.random.default_rng(7)


def matrix(rows, cols):
    # Scaled so that activations stay finite through 24 layers.
    return (rng.standard_normal((rows, cols), dtype=np.float32) / np.sqrt(cols)).astype(np.float16)


def vector(n, value=None):
    if value is not None:
        return np.full(n, value, dtype=np.float32)
    return (rng.standard_normal(n, dtype=np.float32) * 0.02).astype(np.float32)




def main(path):
    h = SHAPES
    state, vocab, pred = h["n_audio_state"], h["n_vocab"], h["n_pred_dim"]
    channels = h["n_subsampling_channels"]
    n_freqs = h["n_fft"] // 2 + 1
    with open(path, "wb") as out:
        out.write(struct.pack("I", 0x67676D6C))
        for value in h.values():
            out.write(struct.pack("i", value))
        out.write(struct.pack("ii", h["n_mels"], n_freqs))
        np.abs(rng.standard_normal((h["n_mels"], n_freqs), dtype=np.float32) * 0.01).tofile(out)
        out.write(struct.pack("i", WINDOW))
        np.hanning(WINDOW).astype(np.float32).tofile(out)
        for duration in DURATIONS:
            out.write(struct.pack("I", duration))
        out.write(struct.pack("i", vocab))
        for i in range(vocab):
            token = ("\u2581t%d" % i).encode()
            out.write(struct.pack("i", len(token)))
            out.write(token)

        pre = "encoder.pre_encode"
        write(out, f"{pre}.out.weight", matrix(state, (h["n_mels"] // h["subsampling_factor"]) * channels))
        write(out, f"{pre}.out.bias", vector(state))
        for conv, inputs, kernel in ((0, 1, 3), (2, 1, 3), (3, channels, 1), (5, 1, 3), (6, channels, 1)):
            weight = rng.standard_normal((channels, inputs, kernel, kernel), dtype=np.float32)
            write(out, f"{pre}.conv.{conv}.weight", weight / np.sqrt(inputs * kernel * kernel))
            write(out, f"{pre}.conv.{conv}.bias", vector(channels).reshape(1, channels, 1, 1))

        head_dim = state // h["n_audio_head"]
        for i in range(h["n_audio_layer"]):
            p = f"encoder.layers.{i}"
            for norm in ("norm_feed_forward1", "norm_conv", "norm_self_att", "norm_feed_forward2", "norm_out"):
                write(out, f"{p}.{norm}.weight", vector(state, 1.0))
                write(out, f"{p}.{norm}.bias", vector(state, 0.0))
            for ff in ("feed_forward1", "feed_forward2"):
                write(out, f"{p}.{ff}.linear1.weight", matrix(4 * state, state))
                write(out, f"{p}.{ff}.linear2.weight", matrix(state, 4 * state))
            write(out, f"{p}.conv.pointwise_conv1.weight", matrix(2 * state, state))
            write(out, f"{p}.conv.depthwise_conv.weight", matrix(state, h["n_conv_kernel"]).astype(np.float32))
            write(out, f"{p}.conv.batch_norm.weight", vector(state, 1.0))
            write(out, f"{p}.conv.batch_norm.bias", vector(state, 0.0))
            write(out, f"{p}.conv.batch_norm.running_mean", vector(state, 0.0))
            write(out, f"{p}.conv.batch_norm.running_var", vector(state, 1.0))
            write(out, f"{p}.conv.batch_norm.num_batches_tracked", np.zeros(1, dtype=np.int32))
            write(out, f"{p}.conv.pointwise_conv2.weight", matrix(state, state))
            write(out, f"{p}.self_attn.pos_bias_u", vector(h["n_audio_head"] * head_dim).reshape(h["n_audio_head"], head_dim))
            write(out, f"{p}.self_attn.pos_bias_v", vector(h["n_audio_head"] * head_dim).reshape(h["n_audio_head"], head_dim))
            for projection in ("linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"):
                write(out, f"{p}.self_attn.{projection}.weight", matrix(state, state))

        write(out, "decoder.prediction.embed.weight", matrix(vocab + 1, pred))
        for i in range(h["n_pred_layers"]):
            lstm = "decoder.prediction.dec_rnn.lstm"
            write(out, f"{lstm}.weight_ih_l{i}", matrix(4 * pred, pred))
            write(out, f"{lstm}.weight_hh_l{i}", matrix(4 * pred, pred))
            write(out, f"{lstm}.bias_h_l{i}", vector(4 * pred))

        write(out, "joint.pred.weight", matrix(pred, pred))
        write(out, "joint.pred.bias", vector(pred))
        write(out, "joint.enc.weight", matrix(pred, state))
        write(out, "joint.enc.bias", vector(pred))
        n_out = vocab + 1 + h["n_tdt_durations"]
        write(out, "joint.joint_net.2.weight", matrix(n_out, pred))
        bias = vector(n_out)
        bias[vocab] = -30.0  # never blank
        bias[vocab + 1 + DURATIONS.index(CHOSEN_DURATION)] = 30.0
        write(out, "joint.joint_net.2.bias", bias)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_parakeet_bench_model.py OUTPUT.bin")
    main(sys.argv[1])
