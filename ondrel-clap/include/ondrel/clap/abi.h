/* The CLAP 1.2.2 plug-in ABI, as far as the framework and its test host use it.
 *
 * Our own declaration of the public standard: entry, factory, plug-in and host objects, the
 * event header and the parameter events, audio buffers and the process record, the extensions
 * we answer or ask for (audio-ports, note-ports, latency, params, state, log, gui,
 * timer-support, posix-fd-support, thread-check, preset-load, remote-controls) and the
 * preset-discovery factory.
 * Layouts follow the platform C ABI (x86-64 System V): natural
 * alignment, no packing. The sizes and offsets that hosts depend on are checked at the end. */
#ifndef ONDREL_CLAP_ABI_H
#define ONDREL_CLAP_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- versions, ids, fixed string sizes ---------------------------------------------------- */

typedef struct clap_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1u
#define CLAP_VERSION_MINOR 2u
#define CLAP_VERSION_REVISION 2u
#define CLAP_VERSION_INIT \
  { CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION }

/* Every 1.x host and plug-in can talk to each other; 0.x was a pre-release series. */
static inline bool clap_version_is_compatible(clap_version_t v) { return v.major >= 1; }

typedef uint32_t clap_id;
#define CLAP_INVALID_ID UINT32_MAX

enum { CLAP_NAME_SIZE = 256, CLAP_PATH_SIZE = 1024 };

/* ---- events -------------------------------------------------------------------------------- */

typedef struct clap_event_header {
  uint32_t size;     /* bytes of the whole event, header included */
  uint32_t time;     /* sample offset inside the current block */
  uint16_t space_id; /* CLAP_CORE_EVENT_SPACE_ID for the events below */
  uint16_t type;
  uint32_t flags;
} clap_event_header;

#define CLAP_CORE_EVENT_SPACE_ID 0u

enum {
  CLAP_EVENT_IS_LIVE = 1 << 0,
  CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};

/* A parameter's new plain value. The note-addressing fields are -1 for "all"/"none". */
typedef struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
} clap_event_param_value;

/* A modulation offset; the plug-in ignores these, hosts may still send them. */
typedef struct clap_event_param_mod {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double amount;
} clap_event_param_mod;

/* Begin or end of a user adjustment (header.type tells which). */
typedef struct clap_event_param_gesture {
  clap_event_header header;
  clap_id param_id;
} clap_event_param_gesture;

/* Transport details are never read by the plug-in; only the pointer travels. */
typedef struct clap_event_transport clap_event_transport;

/* Events of one block, sorted by time by the host. */
typedef struct clap_input_events {
  void* ctx;
  uint32_t (*size)(const struct clap_input_events* list);
  const clap_event_header* (*get)(const struct clap_input_events* list, uint32_t index);
} clap_input_events;

/* The receiver copies the event; false means it was refused. */
typedef struct clap_output_events {
  void* ctx;
  bool (*try_push)(const struct clap_output_events* list, const clap_event_header* event);
} clap_output_events;

/* ---- audio --------------------------------------------------------------------------------- */

/* One port's channels: either 32-bit or 64-bit sample pointers (one per channel). */
typedef struct clap_audio_buffer {
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;
} clap_audio_buffer;

typedef struct clap_process {
  int64_t steady_time; /* -1 when unknown */
  uint32_t frames_count;
  const clap_event_transport* transport;
  const clap_audio_buffer* audio_inputs;
  clap_audio_buffer* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
} clap_process;

typedef int32_t clap_process_status;
enum {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

/* ---- host ---------------------------------------------------------------------------------- */

typedef struct clap_host {
  clap_version_t clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const struct clap_host* host, const char* extension_id);
  void (*request_restart)(const struct clap_host* host);
  void (*request_process)(const struct clap_host* host);
  void (*request_callback)(const struct clap_host* host);
} clap_host;

/* ---- plug-in, descriptor, factory, entry --------------------------------------------------- */

typedef struct clap_plugin_descriptor {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features; /* null-terminated */
} clap_plugin_descriptor;

typedef struct clap_plugin {
  const clap_plugin_descriptor* desc;
  void* plugin_data;
  bool (*init)(const struct clap_plugin* plugin);
  void (*destroy)(const struct clap_plugin* plugin);
  bool (*activate)(const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                   uint32_t max_frames_count);
  void (*deactivate)(const struct clap_plugin* plugin);
  bool (*start_processing)(const struct clap_plugin* plugin);
  void (*stop_processing)(const struct clap_plugin* plugin);
  void (*reset)(const struct clap_plugin* plugin);
  clap_process_status (*process)(const struct clap_plugin* plugin, const clap_process* process);
  const void* (*get_extension)(const struct clap_plugin* plugin, const char* id);
  void (*on_main_thread)(const struct clap_plugin* plugin);
} clap_plugin;

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_factory {
  uint32_t (*get_plugin_count)(const struct clap_plugin_factory* factory);
  const clap_plugin_descriptor* (*get_plugin_descriptor)(const struct clap_plugin_factory* factory,
                                                         uint32_t index);
  const clap_plugin* (*create_plugin)(const struct clap_plugin_factory* factory, const clap_host* host,
                                      const char* plugin_id);
} clap_plugin_factory;

/* The one symbol a plug-in library exports, under the name "clap_entry". */
typedef struct clap_plugin_entry {
  clap_version_t clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)(void);
  const void* (*get_factory)(const char* factory_id);
} clap_plugin_entry;

/* ---- plug-in extensions -------------------------------------------------------------------- */

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

enum {
  CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char* port_type;
  clap_id in_place_pair;
} clap_audio_port_info;

typedef struct clap_plugin_audio_ports {
  uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
} clap_plugin_audio_ports;

#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

typedef struct clap_note_port_info {
  clap_id id;
  uint32_t supported_dialects;
  uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
} clap_note_port_info;

typedef struct clap_plugin_note_ports {
  uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
} clap_plugin_note_ports;

#define CLAP_EXT_LATENCY "clap.latency"

typedef struct clap_plugin_latency {
  uint32_t (*get)(const clap_plugin* plugin);
} clap_plugin_latency;

#define CLAP_EXT_PARAMS "clap.params"

enum {
  CLAP_PARAM_IS_STEPPED = 1 << 0,
  CLAP_PARAM_IS_PERIODIC = 1 << 1,
  CLAP_PARAM_IS_HIDDEN = 1 << 2,
  CLAP_PARAM_IS_READONLY = 1 << 3,
  CLAP_PARAM_IS_BYPASS = 1 << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
  CLAP_PARAM_IS_MODULATABLE = 1 << 10,
  CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
  CLAP_PARAM_IS_ENUM = 1 << 16,
};

typedef struct clap_param_info {
  clap_id id;
  uint32_t flags;
  void* cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
} clap_param_info;

typedef struct clap_plugin_params {
  uint32_t (*count)(const clap_plugin* plugin);
  bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* info);
  bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
  bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                        uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* text, double* out_value);
  void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
} clap_plugin_params;

enum {
  CLAP_PARAM_RESCAN_VALUES = 1 << 0,
  CLAP_PARAM_RESCAN_TEXT = 1 << 1,
  CLAP_PARAM_RESCAN_INFO = 1 << 2,
  CLAP_PARAM_RESCAN_ALL = 1 << 3,
};

typedef struct clap_host_params {
  void (*rescan)(const clap_host* host, uint32_t flags);
  void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
  void (*request_flush)(const clap_host* host);
} clap_host_params;

#define CLAP_EXT_STATE "clap.state"

/* read/write return the number of bytes moved, 0 at the end of an input stream, -1 on error. */
typedef struct clap_istream {
  void* ctx;
  int64_t (*read)(const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream;

typedef struct clap_ostream {
  void* ctx;
  int64_t (*write)(const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream;

typedef struct clap_plugin_state {
  bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
} clap_plugin_state;

#define CLAP_EXT_GUI "clap.gui"

/* Window APIs: the platform's window handle kind a gui is embedded with. */
#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WAYLAND "wayland"

typedef struct clap_window {
  const char* api;
  union {
    void* cocoa;       /* NSView* */
    unsigned long x11; /* X11 Window id */
    void* win32;       /* HWND */
    void* ptr;
  };
} clap_window;

typedef struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  uint32_t aspect_ratio_width;
  uint32_t aspect_ratio_height;
} clap_gui_resize_hints;

/* Sizes are in pixels on X11 and Windows, in points on macOS. All calls: main thread. */
typedef struct clap_plugin_gui {
  bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
  bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
  void (*destroy)(const clap_plugin* plugin);
  bool (*set_scale)(const clap_plugin* plugin, double scale);
  bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
  bool (*can_resize)(const clap_plugin* plugin);
  bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
  bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
  bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
  bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
  bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
  void (*suggest_title)(const clap_plugin* plugin, const char* title);
  bool (*show)(const clap_plugin* plugin);
  bool (*hide)(const clap_plugin* plugin);
} clap_plugin_gui;

typedef struct clap_host_gui {
  void (*resize_hints_changed)(const clap_host* host);
  bool (*request_resize)(const clap_host* host, uint32_t width, uint32_t height);
  bool (*request_show)(const clap_host* host);
  bool (*request_hide)(const clap_host* host);
  void (*closed)(const clap_host* host, bool was_destroyed);
} clap_host_gui;

#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

typedef struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
} clap_plugin_timer_support;

typedef struct clap_host_timer_support {
  bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
} clap_host_timer_support;

/* File descriptors the host watches in its main loop and reports back through on_fd. */
#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

typedef uint32_t clap_posix_fd_flags;
enum {
  CLAP_POSIX_FD_READ = 1 << 0,
  CLAP_POSIX_FD_WRITE = 1 << 1,
  CLAP_POSIX_FD_ERROR = 1 << 2,
};

typedef struct clap_plugin_posix_fd_support {
  void (*on_fd)(const clap_plugin* plugin, int fd, clap_posix_fd_flags flags);
} clap_plugin_posix_fd_support;

typedef struct clap_host_posix_fd_support {
  bool (*register_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
  bool (*modify_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
  bool (*unregister_fd)(const clap_host* host, int fd);
} clap_host_posix_fd_support;

/* Eight parameters a hardware controller maps at once; pages are grouped by section. */
#define CLAP_EXT_REMOTE_CONTROLS "clap.remote-controls/2"
#define CLAP_EXT_REMOTE_CONTROLS_COMPAT "clap.remote-controls.draft/2"

enum { CLAP_REMOTE_CONTROLS_COUNT = 8 };

typedef struct clap_remote_controls_page {
  char section_name[CLAP_NAME_SIZE];
  clap_id page_id;
  char page_name[CLAP_NAME_SIZE];
  clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT]; /* CLAP_INVALID_ID leaves a slot empty */
  bool is_for_preset; /* a page that belongs to the current preset rather than the device */
} clap_remote_controls_page;

typedef struct clap_plugin_remote_controls {
  uint32_t (*count)(const clap_plugin* plugin);
  bool (*get)(const clap_plugin* plugin, uint32_t page_index, clap_remote_controls_page* page);
} clap_plugin_remote_controls;

typedef struct clap_host_remote_controls {
  void (*changed)(const clap_host* host);
  void (*suggest_page)(const clap_host* host, clap_id page_id);
} clap_host_remote_controls;

/* Loading a preset the host found through the preset-discovery factory (below). */
#define CLAP_EXT_PRESET_LOAD "clap.preset-load/2"
#define CLAP_EXT_PRESET_LOAD_COMPAT "clap.preset-load.draft/2"

typedef struct clap_plugin_preset_load {
  /* load_key addresses one preset inside a container file; null for a file of one preset. */
  bool (*from_location)(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                        const char* load_key);
} clap_plugin_preset_load;

typedef struct clap_host_preset_load {
  /* os_error is the system's error number, or 0 when the failure is not the system's. */
  void (*on_error)(const clap_host* host, uint32_t location_kind, const char* location, const char* load_key,
                   int32_t os_error, const char* msg);
  void (*loaded)(const clap_host* host, uint32_t location_kind, const char* location, const char* load_key);
} clap_host_preset_load;

/* ---- preset discovery ----------------------------------------------------------------------- */

/* Seconds since the Unix epoch; 0 when unknown. */
typedef uint64_t clap_timestamp;
#define CLAP_TIMESTAMP_UNKNOWN ((clap_timestamp)0)

/* A plug-in in any plug-in format: abi "clap" and the CLAP plug-in id, for one. */
typedef struct clap_universal_plugin_id {
  const char* abi;
  const char* id;
} clap_universal_plugin_id;

#define CLAP_PRESET_DISCOVERY_FACTORY_ID "clap.preset-discovery-factory/2"
#define CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT "clap.preset-discovery-factory/draft-2"

enum {
  CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,   /* a file or directory path */
  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1, /* presets inside the plug-in; no path */
};

enum {
  CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
  CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
  CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
  CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

/* What the provider reports about the presets of one file. begin_preset opens each preset;
 * when it answers false the provider calls nothing more. */
typedef struct clap_preset_discovery_metadata_receiver {
  void* receiver_data;
  void (*on_error)(const struct clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
                   const char* error_message);
  bool (*begin_preset)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* name,
                       const char* load_key);
  void (*add_plugin_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                        const clap_universal_plugin_id* plugin_id);
  void (*set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                           const char* soundpack_id);
  void (*set_flags)(const struct clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
  void (*add_creator)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* creator);
  void (*set_description)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* description);
  void (*set_timestamps)(const struct clap_preset_discovery_metadata_receiver* receiver,
                         clap_timestamp creation_time, clap_timestamp modification_time);
  void (*add_feature)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* feature);
  void (*add_extra_info)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* key,
                         const char* value);
} clap_preset_discovery_metadata_receiver;

typedef struct clap_preset_discovery_filetype {
  const char* name;
  const char* description;    /* may be null */
  const char* file_extension; /* without the point; empty or null matches every file */
} clap_preset_discovery_filetype;

typedef struct clap_preset_discovery_location {
  uint32_t flags; /* CLAP_PRESET_DISCOVERY_IS_... */
  const char* name;
  uint32_t kind;        /* CLAP_PRESET_DISCOVERY_LOCATION_... */
  const char* location; /* a path for FILE, null for PLUGIN */
} clap_preset_discovery_location;

typedef struct clap_preset_discovery_soundpack {
  uint32_t flags;
  const char* id;
  const char* name;
  const char* description;
  const char* homepage_url;
  const char* vendor;
  const char* image_path;
  clap_timestamp release_timestamp;
} clap_preset_discovery_soundpack;

typedef struct clap_preset_discovery_provider_descriptor {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor; /* may be null */
} clap_preset_discovery_provider_descriptor;

/* One provider, used by one thread at a time. init declares file types and locations through
 * the indexer; get_metadata reads one location. */
typedef struct clap_preset_discovery_provider {
  const clap_preset_discovery_provider_descriptor* desc;
  void* provider_data;
  bool (*init)(const struct clap_preset_discovery_provider* provider);
  void (*destroy)(const struct clap_preset_discovery_provider* provider);
  bool (*get_metadata)(const struct clap_preset_discovery_provider* provider, uint32_t location_kind,
                       const char* location, const clap_preset_discovery_metadata_receiver* metadata_receiver);
  const void* (*get_extension)(const struct clap_preset_discovery_provider* provider, const char* extension_id);
} clap_preset_discovery_provider;

/* The host's side of a provider. Its callbacks must not call back into the provider. */
typedef struct clap_preset_discovery_indexer {
  clap_version_t clap_version;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  void* indexer_data;
  bool (*declare_filetype)(const struct clap_preset_discovery_indexer* indexer,
                           const clap_preset_discovery_filetype* filetype);
  bool (*declare_location)(const struct clap_preset_discovery_indexer* indexer,
                           const clap_preset_discovery_location* location);
  bool (*declare_soundpack)(const struct clap_preset_discovery_indexer* indexer,
                            const clap_preset_discovery_soundpack* soundpack);
  const void* (*get_extension)(const struct clap_preset_discovery_indexer* indexer, const char* extension_id);
} clap_preset_discovery_indexer;

/* Every function of the factory may be called from any thread. create must not call the
 * indexer; the provider may only do so from init on. */
typedef struct clap_preset_discovery_factory {
  uint32_t (*count)(const struct clap_preset_discovery_factory* factory);
  const clap_preset_discovery_provider_descriptor* (*get_descriptor)(
      const struct clap_preset_discovery_factory* factory, uint32_t index);
  const clap_preset_discovery_provider* (*create)(const struct clap_preset_discovery_factory* factory,
                                                  const clap_preset_discovery_indexer* indexer,
                                                  const char* provider_id);
} clap_preset_discovery_factory;

/* ---- host extensions ----------------------------------------------------------------------- */

#define CLAP_EXT_LOG "clap.log"

typedef int32_t clap_log_severity;
enum {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};

typedef struct clap_host_log {
  void (*log)(const clap_host* host, clap_log_severity severity, const char* message);
} clap_host_log;

#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

typedef struct clap_host_thread_check {
  bool (*is_main_thread)(const clap_host* host);
  bool (*is_audio_thread)(const clap_host* host);
} clap_host_thread_check;

#ifdef __cplusplus
} /* extern "C" */

/* Hosts compiled against the standard's own headers read these records byte for byte. */
static_assert(sizeof(clap_version) == 12);
static_assert(sizeof(clap_event_header) == 16);
static_assert(sizeof(clap_event_param_value) == 56);
static_assert(offsetof(clap_event_param_value, param_id) == 16);
static_assert(offsetof(clap_event_param_value, cookie) == 24);
static_assert(offsetof(clap_event_param_value, note_id) == 32);
static_assert(offsetof(clap_event_param_value, port_index) == 36);
static_assert(offsetof(clap_event_param_value, channel) == 38);
static_assert(offsetof(clap_event_param_value, key) == 40);
static_assert(offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_event_param_mod) == 56);
static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(offsetof(clap_event_param_gesture, param_id) == 16);
static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(sizeof(clap_process) == 64);
static_assert(offsetof(clap_process, frames_count) == 8);
static_assert(offsetof(clap_process, audio_inputs) == 24);
static_assert(offsetof(clap_process, audio_inputs_count) == 40);
static_assert(offsetof(clap_process, in_events) == 48);
static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(sizeof(clap_host) == 88);
static_assert(sizeof(clap_plugin) == 96);
static_assert(sizeof(clap_audio_port_info) == 288);
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(sizeof(clap_note_port_info) == 268);
static_assert(sizeof(clap_param_info) == 1320);
static_assert(offsetof(clap_param_info, name) == 16);
static_assert(offsetof(clap_param_info, min_value) == 1296);
static_assert(sizeof(clap_remote_controls_page) == 552);
static_assert(offsetof(clap_remote_controls_page, page_id) == 256);
static_assert(offsetof(clap_remote_controls_page, page_name) == 260);
static_assert(offsetof(clap_remote_controls_page, param_ids) == 516);
static_assert(offsetof(clap_remote_controls_page, is_for_preset) == 548);
static_assert(sizeof(clap_host_preset_load) == 16);
static_assert(sizeof(clap_universal_plugin_id) == 16);
static_assert(sizeof(clap_preset_discovery_metadata_receiver) == 88);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_timestamps) == 64);
static_assert(sizeof(clap_preset_discovery_filetype) == 24);
static_assert(sizeof(clap_preset_discovery_location) == 32);
static_assert(offsetof(clap_preset_discovery_location, kind) == 16);
static_assert(sizeof(clap_preset_discovery_soundpack) == 64);
static_assert(sizeof(clap_preset_discovery_provider_descriptor) == 40);
static_assert(sizeof(clap_preset_discovery_provider) == 48);
static_assert(sizeof(clap_preset_discovery_indexer) == 88);
static_assert(offsetof(clap_preset_discovery_indexer, indexer_data) == 48);
static_assert(sizeof(clap_preset_discovery_factory) == 24);
static_assert(sizeof(clap_window) == 16);
static_assert(offsetof(clap_window, x11) == 8);
static_assert(sizeof(clap_gui_resize_hints) == 12);
static_assert(offsetof(clap_gui_resize_hints, aspect_ratio_width) == 4);
static_assert(sizeof(clap_plugin_gui) == 15 * sizeof(void*));
static_assert(sizeof(clap_host_posix_fd_support) == 3 * sizeof(void*));
#endif

#endif /* ONDREL_CLAP_ABI_H */
