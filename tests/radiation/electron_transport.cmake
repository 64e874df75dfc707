kirvo_add_test(radiation_electron_test SOURCES ElectronTransportTest.cpp RadiationFixtures.cpp
               LIBS kirvo_radiation kirvo_test_fixtures)
# Validation against measurements: long, so the sanitizer stage skips it.
kirvo_add_test(radiation_electron_validation_test SOURCES ElectronValidationTest.cpp RadiationFixtures.cpp
               LIBS kirvo_radiation kirvo_test_fixtures)
# The charge-deposition profile against measurement: long, so the sanitizer stage skips it.
kirvo_add_test(radiation_electron_charge_test SOURCES ElectronChargeDepositionTest.cpp RadiationFixtures.cpp
               LIBS kirvo_radiation kirvo_test_fixtures)
kirvo_add_test(radiation_elastic_test SOURCES ElasticScatteringTest.cpp LIBS kirvo_radiation)
