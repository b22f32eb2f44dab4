/* The floor of the polling work: a minimal blocking net-snmp client that does what the service
 * does for each device every second (one get of the scalars, one walk of the table, GETNEXT or
 * GETBULK), and nothing else: no decoding into metrics, no exposition.
 *
 *   minimal_snmp_client HOST:PORT COMMUNITY DEVICES SECONDS REPETITIONS TABLE_ROOT SCALAR_OID...
 *
 * REPETITIONS 0 walks with GETNEXT, N > 0 with GETBULK of N. Prints the values fetched and the CPU
 * time of the polling loop (user + system, milliseconds) on one line: "values=V cpu_ms=C". */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* User plus system time of the whole process in milliseconds: 1 s and 250000 µs give 1250. Only
   the difference of two calls is of use to main. */
static double CpuMs(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

/* Seconds on the monotonic clock, so setting the system time during a run cannot shift the ticks. */
static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Sends one GET for all the scalars and counts the bindings of the answer, whatever their type. A
   timeout or an error status counts as 0. The library takes over the request PDU on sending, so
   only the response is freed here. */
static long Get(netsnmp_session* ss, oid (*oids)[MAX_OID_LEN], size_t* lens, int count) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  for (int i = 0; i < count; ++i) snmp_add_null_var(pdu, oids[i], lens[i]);
  netsnmp_pdu* response = NULL;
  long values = 0;
  if (snmp_synch_response(ss, pdu, &response) == STAT_SUCCESS && response->errstat == SNMP_ERR_NOERROR) {
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) ++values;
  }
  if (response) snmp_free_pdu(response);
  return values;
}

/* Counts the objects under root. `name` holds the last one seen, and each request asks for what
   follows it. On a failed request the values counted so far are returned. */
static long Walk(netsnmp_session* ss, const oid* root, size_t rootLen, long repetitions) {
  oid name[MAX_OID_LEN];
  size_t nameLen = rootLen;
  memcpy(name, root, rootLen * sizeof(oid));
  long values = 0;
  for (;;) {
    netsnmp_pdu* pdu = snmp_pdu_create(repetitions > 0 ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
    if (repetitions > 0) {
      pdu->non_repeaters = 0;
      pdu->max_repetitions = repetitions;
    }
    snmp_add_null_var(pdu, name, nameLen);
    netsnmp_pdu* response = NULL;
    if (snmp_synch_response(ss, pdu, &response) != STAT_SUCCESS || response->errstat != SNMP_ERR_NOERROR) {
      if (response) snmp_free_pdu(response);
      return values;
    }
    /* An answer without bindings would leave `name` where it was, and the same request would
       repeat forever. */
    int done = response->variables == NULL;
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
      /* The length test comes first, so memcmp never reads past a name shorter than the root. A
         GETBULK answer can run beyond the table, so the first binding outside ends both the count
         and the walk. */
      if (v->type == SNMP_ENDOFMIBVIEW || v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE ||
          v->name_length < rootLen || memcmp(v->name, root, rootLen * sizeof(oid)) != 0) {
        done = 1;
        break;
      }
      ++values;
      /* The name is stored in the response, which is freed below, so the next starting point has
         to be copied out first. */
      memcpy(name, v->name, v->name_length * sizeof(oid));
      nameLen = v->name_length;
    }
    snmp_free_pdu(response);
    if (done) return values;
  }
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s HOST:PORT COMMUNITY DEVICES SECONDS REPETITIONS TABLE_ROOT SCALAR_OID...\n", argv[0]);
    return 2;
  }
  const int devices = atoi(argv[3]);
  const int seconds = atoi(argv[4]);
  const long repetitions = atol(argv[5]);
  oid root[MAX_OID_LEN];
  size_t rootLen = MAX_OID_LEN;
  /* Everything from argv[7] on is a scalar: 10 arguments in argc make 3 scalars. */
  const int scalars = argc - 7;
  oid(*scalarOids)[MAX_OID_LEN] = calloc(scalars, sizeof *scalarOids);
  size_t* scalarLens = calloc(scalars, sizeof *scalarLens);

  /* Has to precede init_snmp, which would otherwise read the machine's SNMP configuration files
     and let them alter the run. */
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  init_snmp("minimal_snmp_client");
  if (!read_objid(argv[6], root, &rootLen)) return 2;
  for (int i = 0; i < scalars; ++i) {
    /* On entry the length is the room in the array; read_objid replaces it with the length of the
       parsed OID. */
    scalarLens[i] = MAX_OID_LEN;
    if (!read_objid(argv[7 + i], scalarOids[i], &scalarLens[i])) return 2;
  }

  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.peername = argv[1];
  settings.version = SNMP_VERSION_2c;
  settings.community = (u_char*)argv[2];
  settings.community_len = strlen(argv[2]);
  /* With no retries and a timeout in microseconds, a lost answer costs one wait of 2 s and then
     ends that get or walk. */
  settings.retries = 0;
  settings.timeout = 2000000;
  netsnmp_session** sessions = calloc(devices, sizeof *sessions);
  for (int d = 0; d < devices; ++d) {
    sessions[d] = snmp_open(&settings);
    if (!sessions[d]) {
      snmp_perror("snmp_open");
      return 1;
    }
  }

  long values = 0;
  /* Taken once the sessions are open, so that parsing and setup stay out of the reported CPU time. */
  const double cpu0 = CpuMs();
  const double start = Now();
  for (int tick = 0; tick < seconds; ++tick) {
    for (int d = 0; d < devices; ++d) {
      values += Get(sessions[d], scalarOids, scalarLens, scalars);
      values += Walk(sessions[d], root, rootLen, repetitions);
    }
    /* The deadline counts from the start of the run, so delays do not add up. If tick 1 ends 1.4 s
       after the start, the wait is 0.6 s, or 0 s and about 600000000 ns; a tick that overruns its
       second is followed at once by the next. */
    const double wait = start + tick + 1 - Now();
    if (wait > 0) {
      struct timespec ts = {(time_t)wait, (long)((wait - (time_t)wait) * 1e9)};
      nanosleep(&ts, NULL);
    }
  }
  printf("values=%ld cpu_ms=%.1f\n", values, CpuMs() - cpu0);
  for (int d = 0; d < devices; ++d) snmp_close(sessions[d]);
  free(sessions);
  free(scalarOids);
  free(scalarLens);
  return 0;
}
