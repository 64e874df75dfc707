# rezedi.call key groups: stage lists and fluid solver, linear solver and meshing, volume
# sources, bodies.
kirvo_add_test(model_keys_stage_test SOURCES StageKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_solver_test SOURCES SolverKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_source_test SOURCES VolumeSourceKeysTest.cpp LIBS kirvo_model)
kirvo_add_test(model_keys_body_test SOURCES BodyKeysTest.cpp LIBS kirvo_model)
