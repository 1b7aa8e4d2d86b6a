/* exit-host: a host program in plain C that loads Dorvane.dll, uses it once and then ends in one
 * of the ways a host may end, for the tests of loading, unloading and exiting.
 *
 *   exit-host MODULE USE END [FILE]
 *
 * USE:  nothing   loads the module only
 *       add       AddXML with FILE's bytes
 *       refresh   a refreshing GetStatus of a reference number that is not in the list
 *       extract   ExtractDaneAutoryzujace of FILE's bytes
 *       wizard    AddXML with FILE's bytes, then ShowWizardNew, driven by the script of the
 *                 environment variable DORVANE_AUTOPILOT through the test tooling's autopilot
 *                 library (the module itself has none)
 * END:  return    returns from main with the module still loaded
 *       dlclose   unloads the module, then returns
 *       reload    unloads the module, loads it again, adds one declaration, then returns
 *
 * Every line goes to standard output through stdio's buffer, never flushed by hand: the last one,
 * "end=1", only reaches the output when the process ends cleanly. After an unload the host reports
 * whether the module is still mapped (mapped=0 or 1, from /proc/self/maps). An exit handler
 * registered before the module is loaded, and so run after the module's and its libraries', adds
 * the names of the threads still running then, comma-terminated: exit.threads=NAME,NAME,... */
#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module/Dorvane.h"

/* The test tooling's autopilot library, dorvane-autopilot. */
void DorvaneAutopilotArm(const char* script);
void DorvaneAutopilotDisarm(void);

static char* ReadWholeFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t size = 0, capacity = 4096;
  char* text = malloc(capacity);
  size_t n;
  while (text != NULL && (n = fread(text + size, 1, capacity - size - 1, f)) > 0) {
    size += n;
    if (capacity - size < 2) {
      char* bigger = realloc(text, capacity * 2);
      if (bigger == NULL) {
        free(text);
        text = NULL;
        break;
      }
      text = bigger;
      capacity *= 2;
    }
  }
  fclose(f);
  if (text != NULL) text[size] = '\0';
  return text;
}

/* 1 when a mapping of /proc/self/maps names the file at path. */
static int Mapped(const char* path) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return -1;
  char line[8192];
  int found = 0;
  const size_t length = strlen(path);
  while (!found && fgets(line, sizeof line, maps) != NULL) {
    const char* name = strchr(line, '/');
    if (name != NULL && strncmp(name, path, length) == 0 && (name[length] == '\n' || name[length] == '\0')) found = 1;
  }
  fclose(maps);
  return found;
}

static void* Bind(void* module, const char* name) {
  void* fn = dlsym(module, name);
  if (fn == NULL) printf("error=%s is not exported\n", name);
  return fn;
}

static void* Load(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) printf("error=cannot load: %s\n", dlerror());
  return module;
}

/* Uses the module once; 0 on success. */
static int Use(void* module, const char* use, const char* xml) {
  if (strcmp(use, "nothing") == 0) return 0;
  if (strcmp(use, "refresh") == 0) {
    int32_t (*get_status)(const char*, const char**, int32_t*, const char**, const char**, int32_t, int32_t,
                          const char**) = Bind(module, "GetStatus");
    if (get_status == NULL) return 1;
    const char *ref = NULL, *txt = NULL, *upo = NULL, *err = NULL;
    int32_t status = -1;
    printf("result=%d\n", get_status("NR-SPOZA-LISTY-0123456789ABCDEF", &ref, &status, &txt, &upo, 1, 1, &err));
    printf("status=%d\n", status);
    return 0;
  }
  if (xml == NULL) {
    printf("error=no declaration\n");
    return 1;
  }
  if (strcmp(use, "extract") == 0) {
    int32_t (*extract)(const char*, const char**, const char**) = Bind(module, "ExtractDaneAutoryzujace");
    if (extract == NULL) return 1;
    const char *out = NULL, *auth = NULL;
    printf("result=%d\n", extract(xml, &out, &auth));
    printf("xml.length=%zu\nauthdata.length=%zu\n", out != NULL ? strlen(out) : 0, auth != NULL ? strlen(auth) : 0);
    return 0;
  }
  int32_t (*add)(const char*, const char*, const char**) = Bind(module, "AddXML");
  if (add == NULL) return 1;
  const char* id = NULL;
  printf("add=%d\n", add(xml, "Deklaracja z hosta", &id));
  printf("id=%s\n", id != NULL ? id : "<null>");
  if (strcmp(use, "add") == 0) return 0;
  if (strcmp(use, "wizard") == 0) {
    int32_t (*wizard)(uint32_t, uint32_t, int32_t, uint32_t, TChangeStatusEvent) = Bind(module, "ShowWizardNew");
    if (wizard == NULL) return 1;
    DorvaneAutopilotArm(getenv("DORVANE_AUTOPILOT"));
    printf("wizard=%d\n", wizard(0, 0, 1, 7, NULL));
    DorvaneAutopilotDisarm();
    return 0;
  }
  printf("error=unknown use %s\n", use);
  return 1;
}

/* Unloads the module and tells whether it is still mapped. */
static void Unload(void* module, const char* path) {
  printf("dlclose=%d\n", dlclose(module));
  printf("mapped=%d\n", Mapped(path));
}

/* Runs among the last exit handlers, after every handler that the module and the libraries it
 * brought registered: the names of the threads still running then. */
static void ReportThreadsAtExit(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return;
  struct dirent* e;
  printf("exit.threads=");
  while ((e = readdir(tasks)) != NULL) {
    if (e->d_name[0] == '.') continue;
    char path[512], name[64] = "";
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    FILE* f = fopen(path, "r");
    if (f == NULL) continue;
    if (fgets(name, sizeof name, f) != NULL) name[strcspn(name, "\n")] = '\0';
    fclose(f);
    printf("%s,", name);
  }
  printf("\n");
  closedir(tasks);
}

int main(int argc, char** argv) {
  atexit(ReportThreadsAtExit);
  if (argc < 4) {
    fprintf(stderr, "usage: exit-host MODULE USE END [FILE]\n");
    return 2;
  }
  char path[4096];
  if (realpath(argv[1], path) == NULL) {
    fprintf(stderr, "exit-host: no module at %s\n", argv[1]);
    return 2;
  }
  const char* use = argv[2];
  const char* end = argv[3];
  char* xml = argc > 4 ? ReadWholeFile(argv[4]) : NULL;
  printf("begin=%s %s\n", use, end);

  void* module = Load(path);
  int failed = module == NULL || Use(module, use, xml) != 0;
  free(xml);
  if (!failed && strcmp(end, "return") != 0) {
    Unload(module, path);
    if (strcmp(end, "reload") == 0) {
      module = Load(path);
      int32_t (*add)(const char*, const char*, const char**) = module != NULL ? Bind(module, "AddXML") : NULL;
      const char* id = NULL;
      if (add != NULL) printf("reload.add=%d\n", add("<Deklaracja/>", "", &id));
      /* A fresh module's list was empty: its temporary id ends in 1, right after the time. */
      printf("reload.id=%s\n", id != NULL ? id : "<null>");
      failed = add == NULL;
    }
  }
  printf("end=%d\n", !failed);
  return failed ? 1 : 0;
}
