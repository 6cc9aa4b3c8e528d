set(BENCH_LIBS telva_core)
