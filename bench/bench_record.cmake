set(BENCH_LIBS telva_record telva_files telva_screens telva_widgets telva_core Qt6::Widgets)
