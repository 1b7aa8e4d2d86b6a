/* A stand-in for the external signing library written in C, as such libraries are: SignXML answers
 * a constant document and, when FAKE_TARV_SIGN_LOG names a file, appends one line to it, so that a
 * test can tell that the module signed through the library. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((visibility("default"))) const char* SignXML(const char* XML, int32_t CertIndex) {
  (void)XML;
  (void)CertIndex;
  const char* log = getenv("FAKE_TARV_SIGN_LOG");
  if (log != NULL) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const ssize_t written = write(fd, "SignXML\n", 8);
      (void)written;
      close(fd);
    }
  }
  return "<Podpisane/>";
}
