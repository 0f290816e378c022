import type { CatalogModel } from '../bridge/types';

export type WizardStep = 'welcome' | 'permissions' | 'stt' | 'formatter' | 'done';

export const STEP_LABELS: Record<WizardStep, string> = {
  welcome: 'Welcome',
  permissions: 'Permissions',
  stt: 'Your voice',
  formatter: 'Polish',
  done: 'Ready',
};

/** The steps in order; the permissions step exists only where the system asks for them. */
export function wizardSteps(isMacos: boolean): WizardStep[] {
  return isMacos ? ['welcome', 'permissions', 'stt', 'formatter', 'done'] : ['welcome', 'stt', 'formatter', 'done'];
}

/** The neighbouring step in the current list, or the same step at either end. */
export function stepAfter(steps: WizardStep[], step: WizardStep, delta: 1 | -1): WizardStep {
  const i = steps.indexOf(step);
  // A step missing from the list (the platform answer changed under it) restarts from the first.
  if (i < 0) return 'welcome';
  return steps[Math.min(steps.length - 1, Math.max(0, i + delta))] ?? step;
}

export interface ModelGroup {
  lead: CatalogModel | undefined;
  rest: CatalogModel[];
}

/** One kind's models: the recommended one (or the first) leads, the others follow in catalog order. */
export function modelGroup(catalog: CatalogModel[], kind: CatalogModel['kind'], leadId: string | null | undefined): ModelGroup {
  const models = catalog.filter((m) => m.kind === kind);
  const lead = models.find((m) => m.id === leadId) ?? models[0];
  return { lead, rest: models.filter((m) => m !== lead) };
}
