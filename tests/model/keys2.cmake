# rezedi.call key groups: boundaries, EM wave and materials, emission and flux options, PIC.
kirvo_add_test(model_keys_boundary_test SOURCES BoundaryKeysTest.cpp LIBS kirvo_model)
