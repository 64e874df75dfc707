# rezedi.call key groups: boundaries, EM wave and materials, emission and flux options, PIC.
kirvo_add_test(model_keys_boundary_test SOURCES BoundaryKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_wave_material_test SOURCES WaveMaterialOptionKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_emission_flux_test SOURCES EmissionAndFluxKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_pic_test SOURCES PicKeysTest.cpp LIBS kirvo_model)
