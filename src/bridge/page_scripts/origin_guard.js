// Runs the script inside only in documents of the program's own origin. The engine injects
// user scripts into every top-level document, and the launch key must not reach a document that
// a frame navigated to.
if (location.origin === __VESMIRO_ORIGIN__) {
__VESMIRO_SCRIPT__
}
