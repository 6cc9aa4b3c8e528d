set(BENCH_LIBS telva_certificate telva_core Qt6::Gui)
