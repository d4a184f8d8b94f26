// Dropping new cases down a restored tree: the cases of a node are routed
// to its daughters by the split's score (left when the score is at most the
// threshold, so a NaN score goes left), and every leaf reached writes the
// tree's prediction for its cases and keeps them as its test membership.
#pragma once

struct NodeDerived;

// Routes node's test cases (testIndex, testSize) into its subtree and
// writes their predictions into the tree's entry of VK_yHatAbsoluteTest.
void getTestMembershipLOT(unsigned int tree, NodeDerived* node);
// The same, writing into `prediction` (1..test cases).
void getTestMembershipLOTInto(unsigned int tree, NodeDerived* node, double* prediction);

// Per new case, whether any base covariate is not finite (such a case is
// scored the long way, term by term).  Made from the test design of
// VK_augmObjCommon once per call; without it every case is scored the long
// way, with the same result.
void stackTestDropArrays();
void unstackTestDropArrays();
