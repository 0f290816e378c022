import { STEP_LABELS, wizardSteps, type WizardStep } from './wizard-steps';

export function WizardStepper({ step, isMacos }: { step: WizardStep; isMacos: boolean }) {
  const steps = wizardSteps(isMacos);
  const current = steps.indexOf(step);
  return (
    <ol className="stepper">
      {steps.map((s, i) => {
        const state = i === current ? ' is-current' : i < current ? ' is-done' : '';
        return (
          <li key={s} className={`stepper__item${state}`} aria-current={i === current ? 'step' : undefined}>
            <span className="stepper__bar" />
            <span className="stepper__label">{STEP_LABELS[s]}</span>
          </li>
        );
      })}
    </ol>
  );
}
