export { buildUpdateNotes, MAX_SECTIONS } from './notes';
export { updateOffer, type UpdateOffer } from './offer';
export { createUpdateChecker, UPDATE_INTERVAL_MS, type AvailableUpdate, type UpdateCheckerDeps } from './checker';
