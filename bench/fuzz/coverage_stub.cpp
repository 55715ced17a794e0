// Executables other than the g++ fuzzers link the coverage-instrumented library too:
// the instrumentation calls end here.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
