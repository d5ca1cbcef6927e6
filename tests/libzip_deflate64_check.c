/* libzip as the plug-in builds it, on Deflate64 (method 9): it reads 7-Zip's
   Deflate64 entries through the plug-in's decoder, CRC-32 checked, and refuses to
   write Deflate64, cleanly, as it does any method it has no compressor for.
     libzip_deflate64_check <7-Zip's Deflate64 archive> <a path to write an archive>
   Exits 0 when all holds, else names what did not. */
#include <stdio.h>
#include <string.h>
#include <zip.h>

static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "libzip on Deflate64: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <deflate64 archive> <new archive>\n", argv[0]);
        return 2;
    }
    expect(zip_compression_method_supported(ZIP_CM_DEFLATE64, 0) == 1, "method 9 not readable");
    expect(zip_compression_method_supported(ZIP_CM_DEFLATE64, 1) == 0, "method 9 writable");

    int error = 0;
    zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error);
    expect(archive != NULL, "7-Zip's archive does not open");
    zip_int64_t deflate64 = 0;
    for (zip_int64_t i = 0; archive != NULL && i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, (zip_uint64_t)i, 0, &st) != 0) continue;
        if (st.comp_method != ZIP_CM_DEFLATE64) continue;
        ++deflate64;
        zip_file_t *file = zip_fopen_index(archive, (zip_uint64_t)i, 0);
        expect(file != NULL, "an entry does not open");
        if (file == NULL) continue;
        char buffer[65536];
        zip_uint64_t total = 0;
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) total += (zip_uint64_t)n;
        expect(n == 0, zip_file_strerror(file));
        expect(total == st.size, "an entry reads shorter or longer than its size");
        zip_fclose(file);
    }
    expect(deflate64 > 0, "no Deflate64 entry in the archive");
    if (archive != NULL) zip_discard(archive);

    /* Asked to write method 9: refused at once with ZIP_ER_COMPNOTSUPP, the archive
       still written, the entry by the default method. */
    zip_t *made = zip_open(argv[2], ZIP_CREATE | ZIP_TRUNCATE, &error);
    expect(made != NULL, "no new archive");
    if (made != NULL) {
        static const char data[] = "written as deflate, not Deflate64\n";
        zip_source_t *source = zip_source_buffer(made, data, strlen(data), 0);
        zip_int64_t entry = zip_file_add(made, "entry.txt", source, 0);
        expect(entry == 0, "no entry added");
        expect(zip_set_file_compression(made, 0, ZIP_CM_DEFLATE64, 0) == -1,
               "method 9 taken for writing");
        expect(zip_error_code_zip(zip_get_error(made)) == ZIP_ER_COMPNOTSUPP,
               "method 9 refused with another code than ZIP_ER_COMPNOTSUPP");
        expect(zip_close(made) == 0, "the archive is not written");
        made = zip_open(argv[2], ZIP_RDONLY, &error);
        zip_stat_t st;
        expect(made != NULL && zip_stat_index(made, 0, 0, &st) == 0 &&
                   st.comp_method != ZIP_CM_DEFLATE64 && st.size == strlen(data),
               "the entry written is not the data by another method");
        if (made != NULL) zip_discard(made);
    }
    if (failures == 0) printf("libzip reads Deflate64 and refuses to write it\n");
    return failures == 0 ? 0 : 1;
}
