set(BENCH_LIBS telva_core telva_standin)
