set(BENCH_LIBS telva_vouchers telva_record telva_core)
