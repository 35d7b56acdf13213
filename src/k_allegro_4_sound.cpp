/* The Allegro-4 layer's sound: Allegro 5's audio behind Allegro 4's install and sample calls, with
   their volume, pan and frequency conventions, and MIDI played by the FluidSynth synthesiser,
   loaded at run time on the first play and fed into an audio stream by a render thread. Without
   the synthesiser, a General MIDI soundfont or audio, MIDI is silent and nothing else changes. */
#define ALLEGRO_UNSTABLE /* al_lock_sample_id, to adjust instances that play */
#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "k_allegro_4_internal.h"
#include "k_log.h"
#include "k_module.h"

namespace {

#define A4_MIDI_RATE 44100
#define A4_MIDI_FRAGMENTS 4
// One fragment is 1024 / 44100 s, about 23 ms, and four of them buffer about 93 ms. A pause or a
// new tune is heard once the fragments already queued have played out.
#define A4_MIDI_FRAGMENT_FRAMES 1024
#define A4_MIDI_CHANNELS 2
#define A4_MIDI_WAIT 0.05 /* seconds the render thread waits for a fragment event */
#define A4_FLUID_LOG_WARN 2 /* FluidSynth's warning, information and debug levels */
#define A4_FLUID_LOG_DBG 4

// Tried in order until one opens; the NULL at the end stops the search, so a replacement list
// needs one too.
const char *const default_libraries[] = {"libfluidsynth.so.3", "libfluidsynth.so.2", "libfluidsynth.so", NULL};
const char *const default_soundfonts[] = {"/usr/share/sounds/sf2/default-GM.sf2",
                                          "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                          "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                          "/usr/share/soundfonts/default.sf2",
                                          "/usr/share/soundfonts/FluidR3_GM.sf2",
                                          "/usr/local/share/soundfonts/default.sf2",
                                          "default.sf2",
                                          NULL};
// The lists in use. a4_midi_set_search_lists stores the pointers without copying, so a replacement
// list must stay valid for as long as MIDI may still be started.
const char *const *libraries = default_libraries;
const char *const *soundfonts = default_soundfonts;

typedef void (*fluid_log_fn)(int level, const char *message, void *data);

/* The synthesiser's entry points, in the order they are looked up. */
struct FLUID {
    // The synthesiser's objects are passed as void pointers, since its header is not included; the
    // signatures here have to match the loaded library's by hand.
    void *(*new_fluid_settings)(void);
    int (*fluid_settings_setnum)(void *, const char *, double);
    int (*fluid_settings_setstr)(void *, const char *, const char *);
    void *(*new_fluid_synth)(void *);
    int (*fluid_synth_sfload)(void *, const char *, int);
    void *(*new_fluid_player)(void *);
    int (*fluid_player_add)(void *, const char *);
    int (*fluid_player_play)(void *);
    int (*fluid_player_stop)(void *);
    int (*fluid_player_set_loop)(void *, int);
    int (*fluid_synth_write_float)(void *, int, void *, int, int, void *, int, int);
    int (*fluid_synth_system_reset)(void *);
    void (*delete_fluid_player)(void *);
    void (*delete_fluid_synth)(void *);
    void (*delete_fluid_settings)(void *);
    // The one optional entry: resolve_symbols accepts a library without it, so test it for NULL
    // before a call.
    fluid_log_fn (*fluid_set_log_function)(int, fluid_log_fn, void *);
};

struct A4_MIDI {
    // tried is set as an attempt begins, so a failed start is not repeated at each play_midi until
    // a shutdown clears the structure. ok is set last, and the public MIDI calls test it before
    // they use the lock or the synthesiser.
    int tried, ok;
    K_MODULE *module;
    FLUID fl;
    void *settings, *synth, *player; /* player, current, paused and the synthesiser under lock */
    // The tune the player was started for, not owned; destroy_midi compares against it to stop a
    // tune before freeing it.
    MIDI *current;
    int paused;
    ALLEGRO_MUTEX *lock;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_AUDIO_STREAM *stream;
    ALLEGRO_THREAD *thread;
};

A4_MIDI _a4_midi;
int _a4_audio_installed = 0;
// Both range from 0 to 255. digi_volume is read whenever a sample is started or adjusted, while
// midi_volume is applied as the gain of the whole stream.
int digi_volume = 255, midi_volume = 255;
/* Samples loaded under the current installation: uninstalling Allegro's audio destroys their
   Allegro samples, so destroy_sample must not destroy them again. */
std::vector<SAMPLE *> live_samples;

/* Keeps the synthesiser loaded until the process ends: unloading it crashes at exit under
   AddressSanitizer. The module handle is still closed as usual. */
void pin_library(const char *name) {
    // RTLD_NOLOAD finds the library only if it is already loaded, and RTLD_NODELETE then marks it
    // as never to be unloaded. The dlclose gives back just the extra reference; the mark remains.
    if (void *pin = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pin);
}

bool resolve_symbols(void) {
    K_MODULE *m = _a4_midi.module;
    FLUID &f = _a4_midi.fl;
// Looks up the symbol under the member's own name and casts it to the member's type, so a member
// must be spelled exactly like the library function. The first one missing makes the whole lookup
// fail.
#define A4_FLUID_SYMBOL(name)                                                    \
    if (!(f.name = reinterpret_cast<decltype(f.name)>(k_module_symbol(m, #name)))) \
    return false
    A4_FLUID_SYMBOL(new_fluid_settings);
    A4_FLUID_SYMBOL(fluid_settings_setnum);
    A4_FLUID_SYMBOL(fluid_settings_setstr);
    A4_FLUID_SYMBOL(new_fluid_synth);
    A4_FLUID_SYMBOL(fluid_synth_sfload);
    A4_FLUID_SYMBOL(new_fluid_player);
    A4_FLUID_SYMBOL(fluid_player_add);
    A4_FLUID_SYMBOL(fluid_player_play);
    A4_FLUID_SYMBOL(fluid_player_stop);
    A4_FLUID_SYMBOL(fluid_player_set_loop);
    A4_FLUID_SYMBOL(fluid_synth_write_float);
    A4_FLUID_SYMBOL(fluid_synth_system_reset);
    A4_FLUID_SYMBOL(delete_fluid_player);
    A4_FLUID_SYMBOL(delete_fluid_synth);
    A4_FLUID_SYMBOL(delete_fluid_settings);
#undef A4_FLUID_SYMBOL
    // Looked up outside the macro because its absence is no reason to give up MIDI.
    f.fluid_set_log_function =
        reinterpret_cast<decltype(f.fluid_set_log_function)>(k_module_symbol(m, "fluid_set_log_function"));
    return true;
}

/* With lock held. */
void _a4_midi_stop_current(void) {
    A4_MIDI &s = _a4_midi;
    if (s.player) {
        // The player is stopped before it is deleted, and both happen under the lock so that the
        // render thread is not using the synthesiser at that moment.
        s.fl.fluid_player_stop(s.player);
        s.fl.delete_fluid_player(s.player);
        s.player = NULL;
    }
    // Deleting the player does not end notes that still sound; the reset does. It is left out when
    // the start never completed.
    if (s.synth && s.ok) s.fl.fluid_synth_system_reset(s.synth);
    s.current = NULL;
    s.paused = 0;
}

void *_a4_midi_thread(ALLEGRO_THREAD *thread, void *) {
    A4_MIDI &s = _a4_midi;
    while (!al_get_thread_should_stop(thread)) {
        ALLEGRO_EVENT ev;
        // The wait is limited so that the stop flag is looked at about every 50 ms even when no
        // fragment event arrives; without the limit, shutdown could hang on joining this thread.
        if (!al_wait_for_event_timed(s.queue, &ev, A4_MIDI_WAIT)) continue;
        if (ev.type != ALLEGRO_EVENT_AUDIO_STREAM_FRAGMENT) continue;
        // One event may stand for several free fragments, so they are filled until none is left.
        while (void *fragment = al_get_audio_stream_fragment(s.stream)) {
            // The lock is taken for each fragment separately, so a caller that wants to stop or
            // pause waits for one rendering at most. While paused, zeros are written and the
            // synthesiser is not called, which is what holds the tune in place. Otherwise left
            // samples go to offsets 0, 2, 4 and right ones to 1, 3, 5 of the same buffer, the
            // interleaving that the stereo stream expects.
            al_lock_mutex(s.lock);
            if (s.paused)
                memset(fragment, 0, A4_MIDI_FRAGMENT_FRAMES * A4_MIDI_CHANNELS * sizeof(float));
            else
                s.fl.fluid_synth_write_float(s.synth, A4_MIDI_FRAGMENT_FRAMES, fragment, 0, 2, fragment, 1, 2);
            al_unlock_mutex(s.lock);
            // A fragment that was taken has to be handed back, silent or not, or the stream runs
            // out of buffers.
            al_set_audio_stream_fragment(s.stream, fragment);
        }
    }
    return NULL;
}

bool readable(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

/* The one attempt to start MIDI; every way it fails leaves MIDI silent, each logged once. */
void _a4_midi_init(void) {
    A4_MIDI &s = _a4_midi;
    s.tried = 1;
    if (!_a4_audio_installed) return;
    // The variable takes precedence over the list and is not checked for readability here; a bad
    // path shows up when the soundfont is loaded. An empty value counts as unset.
    const char *soundfont = getenv("KESTOVA_SOUNDFONT");
    if (!soundfont || !*soundfont) {
        soundfont = NULL;
        for (const char *const *p = soundfonts; *p && !soundfont; p++)
            if (readable(*p)) soundfont = *p;
    }
    if (!soundfont) {
        k_log(LOG_NOTICE, "no General MIDI soundfont found (set KESTOVA_SOUNDFONT), MIDI is silent");
        return;
    }
    // The loop ends at the first library that opens. It is pinned at once, under the same name,
    // before anything can close the module again.
    for (const char *const *p = libraries; *p && !s.module; p++) {
        s.module = k_module_open(*p);
        if (s.module) pin_library(*p);
    }
    if (!s.module) {
        k_log(LOG_NOTICE, "libfluidsynth not found, MIDI is silent");
        return;
    }
    if (!resolve_symbols()) {
        k_log(LOG_NOTICE, "libfluidsynth lacks an expected symbol, MIDI is silent");
        return;
    }
    // A NULL handler silences levels 2 to 4; the more serious levels below 2 keep the library's
    // own handler.
    if (s.fl.fluid_set_log_function)
        for (int level = A4_FLUID_LOG_WARN; level <= A4_FLUID_LOG_DBG; level++) s.fl.fluid_set_log_function(level, NULL, NULL);
    // From here on a failure returns with whatever was created still in the structure;
    // _a4_midi_shutdown releases such a partial start as well.
    if (!(s.settings = s.fl.new_fluid_settings())) return;
    s.fl.fluid_settings_setnum(s.settings, "synth.sample-rate", A4_MIDI_RATE);
    s.fl.fluid_settings_setnum(s.settings, "synth.gain", 0.5);
    /* The player advances with the rendered samples, so a paused stream holds its place. */
    s.fl.fluid_settings_setstr(s.settings, "player.timing-source", "sample");
    if (!(s.synth = s.fl.new_fluid_synth(s.settings))) return;
    if (s.fl.fluid_synth_sfload(s.synth, soundfont, 1) < 0) {
        k_log(LOG_NOTICE, "could not load soundfont %s, MIDI is silent", soundfont);
        return;
    }
    s.lock = al_create_mutex();
    s.queue = al_create_event_queue();
    // Float samples and two channels are what the render thread writes: its memset size and its
    // interleaving depend on this format.
    s.stream = al_create_audio_stream(A4_MIDI_FRAGMENTS, A4_MIDI_FRAGMENT_FRAMES, A4_MIDI_RATE,
                                      ALLEGRO_AUDIO_DEPTH_FLOAT32, ALLEGRO_CHANNEL_CONF_2);
    if (!s.lock || !s.queue || !s.stream) return;
    // set_volume may have been called before the stream existed, so the stored volume is applied
    // now.
    al_set_audio_stream_gain(s.stream, static_cast<float>(midi_volume) / 255);
    if (!al_attach_audio_stream_to_mixer(s.stream, al_get_default_mixer())) return;
    al_register_event_source(s.queue, al_get_audio_stream_event_source(s.stream));
    // The thread starts using the queue, the stream and the lock as soon as it runs, so it is
    // created after them and after the event source is registered.
    s.thread = al_create_thread(_a4_midi_thread, NULL);
    if (!s.thread) return;
    al_start_thread(s.thread);
    k_log(LOG_DEBUG, "MIDI through fluidsynth with soundfont %s", soundfont);
    s.ok = 1;
}

void _a4_midi_shutdown(void) {
    A4_MIDI &s = _a4_midi;
    // Destroying the thread asks it to stop and joins it. This has to come first, because the
    // thread uses the lock, queue, stream and synthesiser released below.
    if (s.thread) al_destroy_thread(s.thread);
    if (s.lock) {
        al_lock_mutex(s.lock);
        _a4_midi_stop_current();
        al_unlock_mutex(s.lock);
    }
    if (s.stream) al_destroy_audio_stream(s.stream);
    if (s.queue) al_destroy_event_queue(s.queue);
    if (s.lock) al_destroy_mutex(s.lock);
    // The order is player, synthesiser, settings, each depending on the next, and then the module,
    // since the function pointers in fl lead into it.
    if (s.synth) s.fl.delete_fluid_synth(s.synth);
    if (s.settings) s.fl.delete_fluid_settings(s.settings);
    k_module_close(&s.module);
    // Clearing tried along with the rest lets play_midi start MIDI afresh after a new
    // install_sound.
    s = A4_MIDI{};
}

// The overall and the single volume multiply: digi_volume 255 with vol 128 gives about 0.50, and
// 128 with 128 about 0.25.
float gain_of(int vol) { return static_cast<float>(digi_volume) / 255 * (static_cast<float>(vol) / 255); }
// Centre is 128, so 255 gives exactly 1, while 0 gives -128 / 127, just below -1; the clamp brings
// it back into Allegro's range.
float pan_of(int pan) { return std::clamp(static_cast<float>(pan - 128) / 127, -1.0f, 1.0f); }
// 1000 is the recorded speed; 500 plays at half speed and 2000 at double.
float speed_of(int freq) { return static_cast<float>(freq) / 1000; }
ALLEGRO_PLAYMODE mode_of(int loop) { return loop ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE; }

// playing marks a slot as started and not yet stopped. It stays set after a sound has run out by
// itself, so a set mark does not mean that anything is audible.
void stop_instances(SAMPLE *s) {
    if (!_a4_audio_installed) return;
    for (int i = 0; i < A4_SAMPLE_SLOTS; i++) {
        if (!s->playing[i]) continue;
        al_stop_sample(&s->ids[i]);
        s->playing[i] = 0;
    }
}

}  // namespace

// With digi 0 the call succeeds without starting audio, and the other two arguments are ignored. A
// repeated call changes nothing and returns 0.
int install_sound(int digi, int, const char *) {
    if (digi == 0) return 0;
    if (_a4_init_if_needed() != 0) return -1;
    if (_a4_audio_installed) return 0;
    if (!al_install_audio()) {
        _a4_set_error("could not start start the audio");
        return -1;
    }
    al_init_acodec_addon();
    // Reserving also sets up the default mixer, which the MIDI stream is attached to later. On
    // failure audio is uninstalled again, so that another call can start from the beginning.
    if (!al_reserve_samples(A4_RESERVED_SAMPLES)) {
        _a4_set_error("could not reserve audio samples");
        al_uninstall_audio();
        return -1;
    }
    _a4_audio_installed = 1;
    _a4_sound_exit_hook = remove_sound;
    return 0;
}

void remove_sound(void) {
    if (!_a4_audio_installed) return;
    // MIDI goes first, while audio is still installed, because its thread and stream depend on it.
    _a4_midi_shutdown();
    al_stop_samples();
    al_uninstall_audio();
    _a4_audio_installed = 0;
    for (SAMPLE *s : live_samples) {
        // The SAMPLE objects outlive the audio: they still belong to the caller, play_sample
        // answers -1 for them, and destroy_sample frees just the structure.
        s->sample = NULL;
        std::fill(std::begin(s->playing), std::end(s->playing), 0);
    }
    live_samples.clear();
}

SAMPLE *load_sample(const char *path) {
    if (!_a4_audio_installed || !path) return NULL;
    ALLEGRO_SAMPLE *sample = al_load_sample(path);
    if (!sample) {
        k_log(LOG_ERR, "could not load sample %s", path);
        return NULL;
    }
    SAMPLE *out = NULL;
    K_ALLOC(out, SAMPLE, 1);
    if (!out) {
        al_destroy_sample(sample);
        return NULL;
    }
    out->sample = sample;
    // Being in this list is what tells destroy_sample that the Allegro sample still exists and is
    // its to destroy.
    live_samples.push_back(out);
    return out;
}

void destroy_sample(SAMPLE *spl) {
    if (!spl) return;
    // Instances are stopped while the sample data they play is still there.
    stop_instances(spl);
    const auto live = std::find(live_samples.begin(), live_samples.end(), spl);
    if (live != live_samples.end()) {
        live_samples.erase(live);
        if (spl->sample) al_destroy_sample(spl->sample);
    }
    free(spl);
}

// Returns the slot used, or -1 when nothing was started. The slots form a ring that remembers the
// latest A4_SAMPLE_SLOTS instances, so that stop_sample and adjust_sample can reach them.
int play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop) {
    if (!spl || !spl->sample || !_a4_audio_installed) return -1;
    // The parameter is const for callers, but the record of instances lives in the SAMPLE and has
    // to be updated.
    SAMPLE *s = const_cast<SAMPLE *>(spl);
    const int slot = s->next;
    /* The slot's earlier instance would escape stop_sample once its id is overwritten. */
    if (s->playing[slot]) {
        al_stop_sample(&s->ids[slot]);
        s->playing[slot] = 0;
    }
    ALLEGRO_SAMPLE_ID id;
    // Allegro refuses when no reserved voice is free. The slot is then left unmarked and next does
    // not move, so the following call uses the same slot.
    if (!al_play_sample(s->sample, gain_of(vol), pan_of(pan), speed_of(freq), mode_of(loop), &id)) return -1;
    s->ids[slot] = id;
    s->playing[slot] = 1;
    s->next = (slot + 1) % A4_SAMPLE_SLOTS;
    return slot;
}

void adjust_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop) {
    if (!spl || !_a4_audio_installed) return;
    SAMPLE *s = const_cast<SAMPLE *>(spl);
    for (int i = 0; i < A4_SAMPLE_SLOTS; i++) {
        if (!s->playing[i]) continue;
        // The lock gives NULL when the instance has already finished, and the slot is skipped. A
        // successful lock must be paired with the unlock below, since it holds up the audio system
        // meanwhile.
        ALLEGRO_SAMPLE_INSTANCE *inst = al_lock_sample_id(&s->ids[i]);
        if (!inst) continue;
        al_set_sample_instance_gain(inst, gain_of(vol));
        al_set_sample_instance_pan(inst, pan_of(pan));
        al_set_sample_instance_speed(inst, speed_of(freq));
        al_set_sample_instance_playmode(inst, mode_of(loop));
        al_unlock_sample_id(&s->ids[i]);
    }
}

void stop_sample(const SAMPLE *spl) {
    if (spl) stop_instances(const_cast<SAMPLE *>(spl));
}

// A negative value leaves that volume as it is, and values above 255 are cut to 255. The sample
// volume affects sounds started or adjusted afterwards, the MIDI volume also a tune already
// playing.
void set_volume(int digi, int midi) {
    if (digi >= 0) digi_volume = std::min(digi, 255);
    if (midi >= 0) midi_volume = std::min(midi, 255);
    if (_a4_midi.stream) al_set_audio_stream_gain(_a4_midi.stream, static_cast<float>(midi_volume) / 255);
}

// Only checks that the file opens and keeps a copy of its path. The synthesiser reads the file at
// play_midi, so it must still be there then; loading works without audio installed.
MIDI *load_midi(const char *path) {
    if (!path) return NULL;
    if (!readable(path)) {
        k_log(LOG_ERR, "could not open MIDI file %s", path);
        return NULL;
    }
    MIDI *out = NULL;
    K_ALLOC(out, MIDI, 1);
    if (!out) return NULL;
    out->path = strdup(path);
    if (!out->path) {
        free(out);
        return NULL;
    }
    return out;
}

void destroy_midi(MIDI *midi) {
    if (!midi) return;
    A4_MIDI &s = _a4_midi;
    if (s.ok) {
        al_lock_mutex(s.lock);
        // A tune being played is stopped before it is freed, or current would be left pointing at
        // freed memory.
        if (s.current == midi) _a4_midi_stop_current();
        al_unlock_mutex(s.lock);
    }
    free(midi->path);
    free(midi);
}

// NULL stops the current tune. The result is 0 even when MIDI is silent, so a program runs on
// unchanged without a synthesiser.
int play_midi(MIDI *midi, int loop) {
    A4_MIDI &s = _a4_midi;
    if (!midi) {
        stop_midi();
        return 0;
    }
    if (!s.tried) _a4_midi_init();
    if (!s.ok) return 0;
    al_lock_mutex(s.lock);
    // Also clears a pause, so a new tune is heard at once even if the one before was paused.
    _a4_midi_stop_current();
    s.player = s.fl.new_fluid_player(s.synth);
    if (s.player) {
        s.fl.fluid_player_add(s.player, midi->path);
        // For the player, -1 repeats without end and 1 plays the tune once.
        s.fl.fluid_player_set_loop(s.player, loop ? -1 : 1);
        s.fl.fluid_player_play(s.player);
        s.current = midi;
    }
    al_unlock_mutex(s.lock);
    return 0;
}

void stop_midi(void) {
    A4_MIDI &s = _a4_midi;
    if (!s.ok) return;
    al_lock_mutex(s.lock);
    _a4_midi_stop_current();
    al_unlock_mutex(s.lock);
}

void midi_pause(void) {
    A4_MIDI &s = _a4_midi;
    if (!s.ok) return;
    al_lock_mutex(s.lock);
    // Just sets a flag that the render thread reads for each fragment; the player is kept, so
    // midi_resume goes on from the same place.
    s.paused = 1;
    al_unlock_mutex(s.lock);
}

void midi_resume(void) {
    A4_MIDI &s = _a4_midi;
    if (!s.ok) return;
    al_lock_mutex(s.lock);
    s.paused = 0;
    al_unlock_mutex(s.lock);
}

void a4_midi_set_search_lists(const char *const *libs, const char *const *fonts) {
    // NULL brings the built-in list back. The lists are read when MIDI is started, so a change
    // made after that has no effect until remove_sound has cleared the MIDI state.
    libraries = libs ? libs : default_libraries;
    soundfonts = fonts ? fonts : default_soundfonts;
}
