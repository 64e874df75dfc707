# Material table, consistency checks, boundary-value evaluators and fluid look-ups.
kirvo_add_test(model_materials_test SOURCES MaterialTableTest.cpp LIBS kirvo_model kirvo_radiation)
kirvo_add_test(model_checks_test SOURCES BasicChecksTest.cpp LIBS kirvo_model kirvo_radiation)
kirvo_add_test(model_evaluators_test SOURCES BoundaryEvaluatorsTest.cpp
               LIBS kirvo_model kirvo_radiation)
kirvo_add_test(model_fluid_inputs_test SOURCES FluidInputsTest.cpp LIBS kirvo_model kirvo_radiation)
