/* bzip2's report of a failed consistency check of its own (with BZ_NO_STDIO it
 * leaves this to the program). Such a check fails only on a fault in bzip2 or
 * in the memory it works on, never on the data it is given, and returning would
 * let it go on past the check (a full sorting stack, a table out of range):
 * the process ends here, as bzip2 itself would end it. */
#include <stdlib.h>

void bz_internal_error(int errcode) {
    (void)errcode;
    abort();
}
