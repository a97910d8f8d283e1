/* Sanitizer builds only: dlclose that keeps the library loaded.
 * The OpenGL driver and GTK's modules are unloaded at shutdown; a leak inside them is then
 * reported against an "<unknown module>" that no suppression can name. Keeping them loaded
 * lets LeakSanitizer name the library, so lsan.supp can suppress exactly those. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
