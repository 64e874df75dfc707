kirvo_add_mpi_test(radiation_share_test SOURCES TransportShareTest.cpp LIBS kirvo_radiation)
kirvo_add_test(radiation_actions_test SOURCES TransportActionsTest.cpp
               LIBS kirvo_radiation kirvo_test_fixtures)
