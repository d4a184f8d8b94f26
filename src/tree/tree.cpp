/*
 * Recursively frees a tree, reading both daughter links before freeNode releases their owner.
 */
#include "tree/tree.h"

#include "tree/node.h"

void freeTree(unsigned int treeID, NodeDerived* node) {
  if (node == nullptr) return;
  if (node->left != nullptr && node->right != nullptr) {
    freeTree(treeID, node->left);
    freeTree(treeID, node->right);
  }
  freeNode(node);
}
