/*
 * tov_abi.h - the binary interface between the tov host runtime and its
 * procedure modules.
 *
 * A procedure module is a shared object that exports one function,
 * mcn_main. The host loads the module, calls mcn_main once with the host
 * object, and reads the image-information record it returns to find the
 * module record and, through it, the procedure entry. The host then calls the
 * procedure entry once for every procedure step.
 *
 * Everything a module uses comes from the host object:
 *   - allocator objects (general and environment) and the pool factory,
 *     each reached through its own function table;
 *   - service tables: entry E of table T is a function pointer, cast by the
 *     caller to the type given below for (T, E). Before calling any table
 *     entry a module sets byte T of the usage array to 1;
 *   - the slot where the host's statement parser finds the parse holder of
 *     the running procedure, and the 256-entry upper-case table.
 *
 * Failure reporting: services return an int status where a result is
 * described as "0 = success"; allocators return null. The end-step entry
 * (table 30, entry 4) never returns to the module.
 *
 * This header is plain C so that both C and C++ code can use it; all records
 * are laid out for LP64 (8-byte pointers).
 */
#ifndef TOV_ABI_H
#define TOV_ABI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Values                                                              */
/* ------------------------------------------------------------------ */

/* Bit pattern of the host's missing numeric value (a NaN). Any double whose
 * exponent bits are all ones counts as missing when read. */
#define TOV_MISSING_BITS 0xFFFFD10000000000ull

/* Allocation flags. */
#define TOV_ALLOC_POOL_ZERO 0x80000000u /* pool block, zero-filled */
#define TOV_ALLOC_GRAMMAR 0x2004u       /* grammar record */
#define TOV_ALLOC_ENV 0x2006u           /* environment allocator */
#define TOV_ALLOC_HOLDER 0x3006u        /* parse holder, DEBUG copy */

/* Service table numbers. */
#define TOV_T_SYSTEM 0
#define TOV_T_MODULE 1
#define TOV_T_SESSION 30
#define TOV_T_PARSER 31
#define TOV_T_IOSTAT 39
#define TOV_T_DATA 203
#define TOV_TABLE_COUNT 256
#define TOV_TABLE_SIZE 512 /* entries per table */

/* ------------------------------------------------------------------ */
/* Allocators and pools                                                */
/* ------------------------------------------------------------------ */

typedef struct tov_allocator tov_allocator;
typedef struct tov_allocator_ops {
  /* A block of at least size bytes, or null. Blocks from the general
   * allocator are not zero-filled unless flags ask for it. */
  void* (*allocate)(tov_allocator* self, size_t size, uint32_t flags);
  /* Gives a block back; a and b are 0 and 4 by convention. */
  void (*free)(tov_allocator* self, void* block, int a, int b);
} tov_allocator_ops;
struct tov_allocator {
  const tov_allocator_ops* ops;
};

typedef struct tov_pool tov_pool;
typedef struct tov_pool_ops {
  /* A zero-filled block of size bytes (flags TOV_ALLOC_POOL_ZERO), or null. */
  void* (*allocate)(tov_pool* self, size_t size, uint32_t flags);
  /* Releases the pool and every block taken from it; 0 or a failure code.
   * The pool object is gone afterwards. */
  int (*release)(tov_pool* self);
} tov_pool_ops;
struct tov_pool {
  const tov_pool_ops* ops;
};

typedef struct tov_pool_factory tov_pool_factory;
typedef struct tov_pool_factory_ops {
  /* A new named pool, or null. words points at three zero words; a is 0. */
  tov_pool* (*create)(tov_pool_factory* self, const uint64_t words[3], int a, const char* name);
} tov_pool_factory_ops;
struct tov_pool_factory {
  const tov_pool_factory_ops* ops;
};

/* The environment object: parser environment and an allocator of its own. */
typedef struct tov_env {
  tov_allocator allocator; /* first member: a tov_env is also an allocator */
  void* host_private;
} tov_env;

/* ------------------------------------------------------------------ */
/* Data sets                                                           */
/* ------------------------------------------------------------------ */

/* Variable types. */
#define TOV_NUMERIC 1
#define TOV_CHARACTER 2

/* Attribute record of a variable (table 39 entry 42). Owned by the host and
 * valid while the data set is open. */
typedef struct tov_var_attr {
  char name[33];   /* NUL-terminated */
  char label[257]; /* NUL-terminated, may be empty */
  int32_t type;    /* TOV_NUMERIC or TOV_CHARACTER */
  int32_t length;  /* bytes: 8 for numeric */
  int32_t number;  /* 1-based variable number */
} tov_var_attr;

/* Variable descriptor used when defining an output data set. */
typedef struct tov_var_desc {
  const char* name;
  int32_t name_length;
  const char* label;
  int32_t label_length;
  int32_t type;   /* TOV_NUMERIC or TOV_CHARACTER */
  int32_t length; /* bytes */
} tov_var_desc;

/* Read-control block: ten words; the module clears it, sets word 0 to the
 * data set handle, the operation word to 1 and the position word to 0 before
 * the first read, then the operation word to 11 for each read. */
typedef struct tov_read_block {
  void* handle;      /* word 0: the data set handle */
  int64_t operation; /* word 1: 1 = start, 11 = read next row */
  int64_t position;  /* word 2: rows read so far (host maintained) */
  int64_t report;    /* word 3: reporting flag */
  int64_t reserved[6];
} tov_read_block;

/* Output writer block: ten words, word 0 the output specification. */
typedef struct tov_write_block {
  void* spec;   /* word 0 */
  int64_t rows; /* word 1: rows written so far (host maintained) */
  int64_t reserved[8];
} tov_write_block;

typedef struct tov_dataset tov_dataset;
typedef struct tov_dataset_ops {
  /* Reads the next row into the data set's current row (operation code 11).
   * 0 = a row was read; -1 = end of data; any other value is an I/O status
   * for the host's I/O status report. */
  int (*read)(tov_dataset* self, tov_read_block* block);
} tov_dataset_ops;
/* An open input data set. */
struct tov_dataset {
  const tov_dataset_ops* ops;
  int32_t report_flag; /* non-zero: the last read has something to report */
  int32_t reserved;
};

typedef struct tov_dsspec tov_dsspec;
typedef struct tov_dsspec_ops {
  /* Called after each appended row with the writer block: 0, or the I/O
   * status of a failed write for the host's I/O status report. */
  int (*row_written)(tov_dsspec* self, tov_write_block* block);
} tov_dsspec_ops;
/* An output data set specification (the value of OUT=, MESSAGE=, ...). */
struct tov_dsspec {
  const tov_dsspec_ops* ops;
  int32_t report_flag;
  int32_t reserved;
};

/* Opaque host objects. */
typedef struct tov_reader tov_reader; /* input reader with bound buffers */
typedef struct tov_output tov_output; /* output data set being written */

/* ------------------------------------------------------------------ */
/* Parsing                                                             */
/* ------------------------------------------------------------------ */

/* Option record slot: 24 bytes; option record slot s starts at byte 24*s. */
typedef struct tov_option_slot {
  uint8_t given; /* byte 0: 1 when the option is present */
  uint8_t pad[7];
  union {          /* bytes 8..15 */
    double number; /* numeric options and keyword values */
    void* dataset; /* tov_dataset* (input) or tov_dsspec* (output) */
  } value;
  void* variable; /* bytes 16..23: tov_option_var* for variable options */
} tov_option_slot;

/* A variable named by a variable option; first word its number. */
typedef struct tov_option_var {
  int32_t number;
  int32_t type;
  char name[33];
} tov_option_var;

#define TOV_OPTION_SLOTS 128
#define TOV_FLAG_BYTES 32 /* 256 flag bits */

/* A parsed procedure statement node. The flag bitset holds bit i as
 * 0x80 >> (i % 8) of byte i / 8. */
typedef struct tov_stmt {
  int32_t kind; /* host: statement kind */
  int32_t line; /* host: line where the statement starts */
  uint8_t flags[TOV_FLAG_BYTES];
  tov_option_slot* options; /* the option record */
  void* host_private;
} tov_stmt;

/* The parse holder (320 bytes), allocated by the module at step start. */
typedef struct tov_parse_holder {
  tov_stmt* statement;     /* 0: the parsed statement, or null */
  int16_t error_count;     /* 8 */
  uint8_t syntax_trace;    /* 10 */
  uint8_t semantics_trace; /* 11 */
  int32_t pad;             /* 12 */
  int64_t host_words[4];   /* 16: filled by parser preparation */
  uint8_t host_area[272];  /* 48: host-owned area */
} tov_parse_holder;

#define TOV_GRAMMAR_RECORD_SIZE 328

/* ------------------------------------------------------------------ */
/* Log message arguments                                               */
/* ------------------------------------------------------------------ */

#define TOV_ARG_TEXT 1   /* text, text_length bytes (-1: NUL-terminated) */
#define TOV_ARG_NUMBER 2 /* double, printed in shortest form */
#define TOV_ARG_INT 3    /* integer */

typedef struct tov_msg_arg {
  int32_t kind;
  int32_t text_length;
  const char* text;
  double number;
  int64_t integer;
} tov_msg_arg;

/* Message severities (set in the host catalogue). */
#define TOV_NOTE 0
#define TOV_WARNING 1
#define TOV_ERROR 2

/* ------------------------------------------------------------------ */
/* The host object                                                     */
/* ------------------------------------------------------------------ */

typedef void (*tov_fn)(void);

typedef struct tov_host {
  uint32_t magic;           /* TOV_HOST_MAGIC */
  uint32_t version;         /* TOV_ABI_VERSION */
  tov_allocator* allocator; /* general allocator */
  tov_env* environment;     /* environment object */
  tov_pool_factory* pool_factory;
  tov_fn const* const* tables; /* tables[T][E], null where absent */
  uint8_t* usage;              /* TOV_TABLE_COUNT bytes */
  tov_parse_holder** parse_holder_slot;
  const uint8_t* upcase; /* 256-entry upper-case table */
  void* host_private;
} tov_host;

#define TOV_HOST_MAGIC 0x544F5648u /* "TOVH" */
#define TOV_ABI_VERSION 1u

/* ------------------------------------------------------------------ */
/* Service entries: function types by table and entry                  */
/* ------------------------------------------------------------------ */

/* The progress line (30/40), the work report (30/42), the network share
 * (30/46, 30/47, 203/84, 203/85, 203/86) and the data helpers 203/80 to 203/83 are
 * conveniences: a host may leave those entries null, and a module then does
 * without them (no progress line, no stop inside a computation, every
 * network computed in one process, no row places in messages, no grouping
 * check, no reading of numbers held in character variables). */

/* 0/76 bind callback: 0 = success, handle receives the callback handle. */
typedef int (*tov_bind_callback_fn)(void* module_function, void** handle_out, tov_env* env,
                                    void* module_data);
/* 0/331 upper-case: translates length bytes of text in place. */
typedef void (*tov_upcase_fn)(char* text, int64_t length, char* out, const uint8_t* translator);
/* 1/2: module service forwarded from the module record's offset-56 function. */
typedef int64_t (*tov_module_service_fn)(void* a, void* b, void* c, void* d);

/* 30/4 end step: never returns. */
typedef void (*tov_end_step_fn)(int code, int zero);
/* 30/30 plain log line, printf-style. */
typedef void (*tov_log_line_fn)(const char* format, va_list args);
/* 30/38 set host variable. */
typedef int (*tov_set_variable_fn)(const char* name, const char* value);
/* 30/39 current time value in seconds. */
typedef double (*tov_time_fn)(void);
/* 30/40 progress of a long step: done of total units (unit e.g. "networks";
 * total 0 when unknown). The host shows it on one self-updating line of a
 * terminal and keeps it out of the log. */
typedef void (*tov_progress_fn)(const char* unit, int64_t done, int64_t total);
/* 30/42 work inside a long computation, called now and then from its loops
 * (as often as once per replication or per node: the call is cheap). level 0
 * is the computation's main phase within the current unit of the step (one
 * network), level 1 a step inside it (the replications of one simulation);
 * a call at level 0 clears level 1. phase names the work ("node
 * simulations"; static text, read until the step ends, or null to keep the
 * phase shown and only ask whether to stop); done of total (total 0 when
 * unknown). The host shows it on its progress line and, when the program is
 * asked to stop (a signal, an embedding program), ends the step from inside
 * this call as 30/4 does: the call then does not return. A host that leaves
 * the stopping to the module returns non-zero instead, and the module ends
 * its step with 30/4. 0 = carry on. */
typedef int (*tov_work_fn)(int level, const char* phase, int64_t done, int64_t total);
/* 30/46 network share: lets the host run the networks of one step in
 * several processes, each with its own copy of the module, and put what they
 * wrote together in network order, as one process would have written it.
 *
 * A procedure that works network by network calls it with
 * TOV_NETWORK_BEGINS when the rows of the next network have been read, before
 * it computes or writes anything for the network, and with TOV_NETWORK_ENDS
 * when the network is finished (its rows written), whatever its outcome.
 * Nothing else may happen between the two than the work on that network.
 * At both calls counters holds the step's running totals in the module's own
 * order and units (how many messages it numbered, networks computed or
 * failed, a flag that the network loop must end, ...); counters[0] is the
 * step's sequence: the last number given to a numbered item (see 30/47 and
 * 203/84).
 *
 * Before reading the rows of a network the procedure may call it with
 * TOV_NETWORK_READS: 1 means this process may compute the network (read its
 * rows whole), 0 that it will not (BEGINS then returns 0): the procedure
 * need only find where the network ends, unpacking no more of its rows than
 * their network identifiers (203/85) and the row that starts the next one,
 * or moving past them (203/86).
 *
 * BEGINS returns 1: compute and write the network here; 0: another process
 * computes it: write nothing for it and log nothing, only move on to the
 * next network. At ENDS of a network computed elsewhere the host has added
 * to counters what that network added to them where it was computed: the
 * module takes counters as its new totals. In every other case ENDS leaves
 * counters as they are.
 *
 * A process that computes networks for another numbers the items of its
 * networks from its own counters[0]; the host moves them to the numbers of
 * the serial order: the values of sequence variables (203/84) and the items
 * of limited log messages (30/47). */
#define TOV_NETWORK_BEGINS 1
#define TOV_NETWORK_ENDS 2
#define TOV_NETWORK_READS 3
#define TOV_NETWORK_COUNTERS 16
typedef struct tov_network_share {
  int64_t networks; /* at BEGINS: networks the step will go through, 0 when
                     * not known (the host uses no more processes) */
  int64_t counters[TOV_NETWORK_COUNTERS];
} tov_network_share;
typedef int (*tov_network_share_fn)(int event, tov_network_share* share);
/* 30/47 log message by set and number when item < limit: a message counted
 * against a limit of the log, item being its place in the step's sequence
 * (counters[0] of the network share before it was counted). */
typedef void (*tov_log_limited_fn)(int set, int number, int argc, const tov_msg_arg* args,
                                   int64_t item, int64_t limit);
/* 30/41 read setting: text (not NUL-terminated) and its length, or null. */
typedef const char* (*tov_read_setting_fn)(const char* name, int64_t* length);
/* 30/70 log message by set and number. */
typedef void (*tov_log_message_fn)(int set, int number, int argc, const tov_msg_arg* args);
/* 30/74 format message into buffer (at most capacity bytes, no NUL needed);
 * returns the length written. */
typedef int64_t (*tov_format_message_fn)(char* buffer, int64_t capacity, int set, int number,
                                         int argc, const tov_msg_arg* args);
/* 30/132 parser-environment initialisation. */
typedef int (*tov_parser_env_init_fn)(tov_env* env);
/* 30/118 parser area set-up. */
typedef int (*tov_parser_area_fn)(tov_env* env, void* holder_area);
/* 30/119, 30/116, 30/117 parser words. */
typedef int64_t (*tov_parser_word_fn)(int64_t zero);
/* 30/108 parser mode. */
typedef int (*tov_parser_mode_fn)(int zero, int minus_two);

/* 31/121, 31/236: the host callbacks the grammar record binds. */
typedef int64_t (*tov_parser_callback_fn)(void* a, void* b, void* c, void* d);
/* 31/137 grammar handle. */
typedef void* (*tov_grammar_handle_fn)(void* grammar_record);
/* 31/249 parse the running procedure step's statements. */
typedef int (*tov_parse_fn)(void* grammar_record, tov_parse_holder* holder, int trace, int a, int b,
                            int c);

/* 39/39 report I/O status: returns the status the caller acts on. */
typedef int (*tov_report_io_fn)(void* block, int status, int severity);
/* 39/42 variable attributes: returns the variable's length. */
typedef int (*tov_var_attr_fn)(tov_dataset* handle, int number, const tov_var_attr** attr_out);

/* Result of the grouping check (203/83). */
typedef struct tov_group_check {
  int64_t groups;    /* runs of equal values read (up to the first split) */
  int64_t split_row; /* 0: rows with equal values stand together; else the
                      * row (from 1) where a value comes back after others */
  char value[257];   /* that value, blanks around it removed, NUL-terminated */
  char place[257];   /* where that row is, e.g. "line 12 of data/nodes.csv" */
} tov_group_check;

/* 203/11 number of variables. */
typedef int (*tov_var_count_fn)(tov_dataset* handle);
/* 203/16 name, type and length of variable i (1-based): 0 = success. */
typedef int (*tov_var_info_fn)(tov_dataset* handle, int number, const char** name, int* type,
                               int* length);
/* 203/18 prepare a data set for reading: non-zero = cannot. */
typedef int (*tov_prepare_read_fn)(tov_dataset* handle);
/* 203/23 close reader. */
typedef void (*tov_close_reader_fn)(tov_reader* reader);
/* 203/25 close data set (output handle). */
typedef int (*tov_close_fn)(tov_output* handle);
/* 203/26 discard an output: closes it without publishing anything written
 * to it; the data set keeps its previous version (if any). 0 = success. */
typedef int (*tov_discard_fn)(tov_output* handle);
/* 203/27 unpack the current row into the reader's bound buffers. */
typedef int (*tov_unpack_fn)(tov_reader* reader, int zero);
/* 203/28 append the bound buffers as a row. */
typedef int (*tov_append_fn)(tov_output* handle, int zero);
/* 203/50 row count: 0 = no rows (or unknown). */
typedef int (*tov_row_count_fn)(tov_dataset* handle, int what, int64_t* count);
/* 203/59 number of observations. */
typedef int64_t (*tov_nobs_fn)(tov_dataset* handle);
/* 203/60 find variable by name: 0 = found. */
typedef int (*tov_find_var_fn)(tov_dataset* handle, const char* name, int length, int* number_out,
                               int zero);
/* 203/61 bind a variable to a buffer. */
typedef int (*tov_bind_fn)(tov_reader* reader, int number, int zero, void* buffer, int length,
                           int eight, int a, int b);
/* 203/62 start reading (binding complete). */
typedef int (*tov_start_read_fn)(tov_reader* reader);
/* 203/63 open a reader for count variables. */
typedef int (*tov_open_reader_fn)(tov_dataset* handle, int count, tov_reader** reader_out);
/* 203/66 init descriptor. */
typedef void (*tov_init_desc_fn)(tov_var_desc* desc);
/* 203/69 add variable bound to buffer. */
typedef int (*tov_add_var_fn)(tov_output* handle, const tov_var_desc* desc, int zero, void* buffer,
                              int length, int a, int b);
/* 203/70 finish definition. */
typedef int (*tov_finish_def_fn)(tov_output* handle);
/* 203/71 create output: returns the handle (also stored in handle_out). */
typedef tov_output* (*tov_create_output_fn)(tov_dsspec* spec, int var_count, int zero,
                                            tov_output** handle_out);
/* 203/72 end variable lookups. */
typedef void (*tov_end_lookups_fn)(tov_dataset* handle);
/* 203/80 where the row last read from handle stands, as text ("line 12 of
 * data/nodes.csv", "row 11 of D.NODES"); before the first row, the data set
 * itself with its file or table ("D.NODES (./nodes.csv)"). Returns the
 * length written (at most capacity, no NUL needed), 0 when the host cannot
 * say. */
typedef int64_t (*tov_row_place_fn)(tov_dataset* handle, char* buffer, int64_t capacity);
/* 203/81 reads text as a number by the rules the data set engines read
 * numbers with (blanks around it ignored; optional sign, digits with an
 * optional point, optional exponent): 0 a number (value set), 1 missing
 * (empty or "."), 2 not a number (value untouched). */
typedef int (*tov_text_number_fn)(const char* text, int64_t length, double* value);
/* 203/82 writes a number as the data set engines write it (shortest text that
 * reads back to the same double, whole numbers below 1e16 in plain digits);
 * returns the length written, 0 for a missing value or too small a buffer. */
typedef int64_t (*tov_number_text_fn)(double value, char* buffer, int64_t capacity);
/* 203/83 reads the values of variable number of handle from a reader of its
 * own (the step's readers do not move) and says whether the rows with equal
 * values (blanks around them ignored; blank values skipped; numbers compared
 * by their text) stand together: 0 = checked (result filled), non-zero = the
 * data set could not be read again (the host logged why). */
typedef int (*tov_group_check_fn)(tov_dataset* handle, int number, tov_group_check* result);

/* 203/85 unpack only variable number (from 1) of the current row into the
 * buffer the reader bound to it (every binding of that variable): 0 =
 * success. 203/27 still unpacks the whole row afterwards. */
typedef int (*tov_unpack_var_fn)(tov_reader* reader, int number);
/* 203/86 moves the reader past the run of equal values of variable number
 * (from 1) that holds its current row, as the grouping check (203/83) of
 * its data set found the runs: the next read returns the first row of the
 * following run, as if every row before it had been read. 0 = moved;
 * non-zero = not moved, read on as before (no grouping check of that
 * variable was made, it found blank values or a value coming back, the
 * current row is in the last run, or the engine cannot move so). */
typedef int (*tov_skip_run_fn)(tov_reader* reader, int number);
/* 203/84 variable number (from 1, in the order added) of an output holds
 * numbers of the step's sequence (30/46): 0 = success. */
typedef int (*tov_sequence_var_fn)(tov_output* handle, int number);

/* ------------------------------------------------------------------ */
/* Module side                                                         */
/* ------------------------------------------------------------------ */

/* The procedure entry named by the module record. */
typedef void (*tov_proc_entry_fn)(void* a, void* b, void* c, void* d);

/* The one symbol a module exports. Returns the image-information record. */
typedef void* (*tov_mcn_main_fn)(tov_host* host, void* module_data);

/* Offsets of the records a module returns (see the module's frame). */
#define TOV_IMAGE_MODULE_LIST 88
#define TOV_MODULE_ENTRY 24
#define TOV_MODULE_NAME 12

#ifdef __cplusplus
}
#endif

#endif /* TOV_ABI_H */
