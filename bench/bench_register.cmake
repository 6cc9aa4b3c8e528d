set(BENCH_LIBS telva_register telva_screens telva_widgets telva_core Qt6::Widgets)
