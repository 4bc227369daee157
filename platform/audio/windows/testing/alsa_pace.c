/* An ALSA device for tests that behaves like the "null" device but runs by the
 * wall clock: capture yields silence and playback swallows samples, both at the
 * configured rate in real time. Put a "file" plugin (with an infile) above it to
 * give a program a microphone that plays a raw file at its true speed.
 *
 *   pcm_type.qvpace { lib "/path/libasound_module_pcm_qvpace.so" }
 *   pcm.paced { type qvpace }              # S16_LE, mono, 48 kHz
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int event_fd;
    int64_t start_ns;      /* the clock's origin, moved on while the program lags */
    snd_pcm_uframes_t pos; /* frames moved since prepare */
} pace_t;

static const unsigned int kRate = 48000;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int pace_start(snd_pcm_ioplug_t *io) {
    pace_t *p = io->private_data;
    p->start_ns = now_ns() - (int64_t)((double)p->pos * 1e9 / io->rate);
    return 0;
}

static int pace_stop(snd_pcm_ioplug_t *io) {
    (void)io;
    return 0;
}

static int pace_prepare(snd_pcm_ioplug_t *io) {
    pace_t *p = io->private_data;
    p->pos = 0;
    return 0;
}

static snd_pcm_sframes_t pace_pointer(snd_pcm_ioplug_t *io) {
    pace_t *p = io->private_data;
    const snd_pcm_uframes_t due = (snd_pcm_uframes_t)((double)(now_ns() - p->start_ns) * io->rate / 1e9);
    /* Capture cannot run more than a buffer ahead of the reader, playback not past
     * what was written; one step stays under a whole buffer so it is never read as
     * no movement at all. */
    snd_pcm_uframes_t limit = io->stream == SND_PCM_STREAM_CAPTURE ? io->appl_ptr + io->buffer_size : io->appl_ptr;
    if (limit > p->pos + io->buffer_size - 1) limit = p->pos + io->buffer_size - 1;
    snd_pcm_uframes_t next = due < limit ? due : limit;
    if (next < p->pos) next = p->pos;
    if (due > next) {
        /* A lagging program stalls the device rather than losing the file's audio. */
        p->start_ns += (int64_t)((double)(due - next) * 1e9 / io->rate);
    }
    p->pos = next;
    return (snd_pcm_sframes_t)(p->pos % io->buffer_size);
}

static snd_pcm_sframes_t pace_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    if (io->stream == SND_PCM_STREAM_CAPTURE) snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    return (snd_pcm_sframes_t)size;
}

static int pace_close(snd_pcm_ioplug_t *io) {
    pace_t *p = io->private_data;
    close(p->event_fd);
    free(p);
    return 0;
}

static const snd_pcm_ioplug_callback_t pace_callbacks = {
    .start = pace_start,
    .stop = pace_stop,
    .pointer = pace_pointer,
    .transfer = pace_transfer,
    .close = pace_close,
    .prepare = pace_prepare,
};

static int set_constraints(snd_pcm_ioplug_t *io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0) return err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0) return err;
    if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0) return err;
    if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate)) < 0) return err;
    if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0) return err;
    if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 << 20)) < 0) return err;
    return snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
}

SND_PCM_PLUGIN_DEFINE_FUNC(qvpace) {
    (void)root;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }

    pace_t *p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    /* Always readable: the device is never waited on, its pointer says what is due. */
    p->event_fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p->event_fd < 0) {
        free(p);
        return -errno;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Quelvorant wall-clock test device";
    p->io.callback = &pace_callbacks;
    p->io.private_data = p;
    p->io.poll_fd = p->event_fd;
    p->io.poll_events = stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
    p->io.mmap_rw = 0;

    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->event_fd);
        free(p);
        return err;
    }
    if ((err = set_constraints(&p->io)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(qvpace);
