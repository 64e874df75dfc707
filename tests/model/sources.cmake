kirvo_add_test(model_sources_test SOURCES SourcesTest.cpp AccumulationTest.cpp
               LIBS kirvo_model kirvo_test_fixtures)
kirvo_add_test(model_field_import_test SOURCES FieldImportTest.cpp LIBS kirvo_model)
kirvo_add_mpi_test(model_sources_mpi_test SOURCES SourcesMpiTest.cpp
                   LIBS kirvo_model kirvo_test_fixtures)
