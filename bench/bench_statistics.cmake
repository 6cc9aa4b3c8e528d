set(BENCH_LIBS telva_files telva_vouchers telva_core)
